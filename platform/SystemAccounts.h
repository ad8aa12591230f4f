#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace vn::platform {

// An account as the system's account database has it.
struct AccountEntry {
    bool found = false;
    QString name;
    gid_t group = 0; // its primary group
};
AccountEntry accountOf(uid_t uid);

// A group as the system's group database has it. Its name is its number
// when the database has no entry for it.
struct GroupEntry {
    bool found = false;
    QString name;
    QStringList members; // the accounts listed in it (not those for whom it is the primary group)
};
GroupEntry groupOf(gid_t gid);

} // namespace vn::platform
