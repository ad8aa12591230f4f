#include "platform/SystemAccounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>

#include <vector>

namespace vn::platform {

namespace {

// The system's group and account databases hand their entries over in a
// buffer of the caller's; a large group needs a large one.
constexpr std::size_t FirstBuffer = 16384;
constexpr std::size_t LastBuffer = 4 * 1024 * 1024;

// Asks `lookUp` (getpwuid_r or getgrgid_r) for the entry of `id` with a
// buffer that grows until the entry fits, and hands the entry to `take`.
// False when the database has none or the system refused.
template <typename Id, typename Entry, typename Take>
bool lookUpEntry(int (*lookUp)(Id, Entry*, char*, std::size_t, Entry**), Id id, Take&& take)
{
    for (std::size_t size = FirstBuffer; size <= LastBuffer; size *= 4) {
        std::vector<char> buffer(size);
        Entry record {};
        Entry* result = nullptr;
        const int error = lookUp(id, &record, buffer.data(), buffer.size(), &result);
        if (error == ERANGE)
            continue;
        if (error != 0 || !result)
            return false;
        take(*result);
        return true;
    }
    return false;
}

} // namespace

AccountEntry accountOf(uid_t uid)
{
    AccountEntry entry;
    entry.found = lookUpEntry(::getpwuid_r, uid, [&entry](const passwd& found) {
        entry.name = QString::fromLocal8Bit(found.pw_name);
        entry.group = found.pw_gid;
    });
    return entry;
}

GroupEntry groupOf(gid_t gid)
{
    GroupEntry entry;
    entry.found = lookUpEntry(::getgrgid_r, gid, [&entry](const group& found) {
        entry.name = QString::fromLocal8Bit(found.gr_name);
        for (char** member = found.gr_mem; member && *member; ++member)
            entry.members.append(QString::fromLocal8Bit(*member));
    });
    if (!entry.found)
        entry.name = QString::number(gid);
    return entry;
}

} // namespace vn::platform
