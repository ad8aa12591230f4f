#pragma once

#include <QString>

namespace vn::platform {

// Folders that only this account can enter, for local sockets, their lock
// files and downloads. None of them is ever a folder another account chose:
// one that is a link, belongs to another account or lets others in is
// refused. Each returns empty (or false) on failure, with the reason in
// `error` (may be null).

// What a socket made in a runtime folder may add to the folder's path, its
// slash included ("/ssh-" and 8 hex digits, or Qt's "/.XXXXXX/s" while it
// binds one): a folder whose path is longer leaves a socket path in it past
// the 107 bytes the system takes.
constexpr qsizetype RuntimeEntryRoom = 16;

// For what only this process and the helpers it starts need to find (they
// are told the path, as the askpass helper is through its environment):
// $XDG_RUNTIME_DIR when it is this account's and nobody else may enter it;
// else a folder this process makes for itself in the temporary folder, under
// a name nobody can guess ahead ("varnelle-<uid>-" and six random letters,
// by mkdtemp), mode 0700; in /tmp instead when the temporary folder's path
// ($TMPDIR) is too long to leave RuntimeEntryRoom. It is made on the first
// call, the same for every later one, and removed with what is in it when
// the process ends; one left by a process that did not end cleanly is
// removed by the next process that makes its own there.
QString privateRuntimeFolder(QString* error);

// Qt asks for the session's runtime folder as it starts: without a private
// $XDG_RUNTIME_DIR (under su, cron, an SSH login without a session manager)
// it says so on standard error and makes /tmp/runtime-<user>, which stays
// behind; one that another account owns or that others may enter gets a
// line each. Where the session gives none that is private, XDG_RUNTIME_DIR
// is set to this process's own folder (privateRuntimeFolder()), which goes
// with the process. The meeting place of accountRuntimeFolder() stays as it
// was: such a folder is never taken for the session's. Call it before the
// application object is made; true when it set the variable.
bool standInForSessionRuntimeFolder();

// For what every process of this account on this machine must find under
// one name, such as the single-instance socket: $XDG_RUNTIME_DIR as above;
// else "VarnelleRun-" and 8 hex digits of the host's name in the account's
// own cache folder ($XDG_CACHE_HOME, or ~/.cache), where no other account can
// make it first.
QString accountRuntimeFolder(QString* error);

// Makes `path` a folder only this account can enter, for folders in the
// account's own space: created with mode 0700 (its parents as needed) when
// missing; an existing one is taken only when it is a real folder (not a
// link) owned by this account, its mode then narrowed to 0700.
bool ensurePrivateFolder(const QString& path, QString* error);

} // namespace vn::platform
