/*
 * Strips a file's access list down to what its mode bits can say, or carries the list over to
 * another item. Both functions first ask whether the item has extra entries at all, and take a
 * file system that knows no lists as success. Lists from libacl are held in handles that free them
 * on every return path.
 */
#include "AccessControl.h"

#include <acl/libacl.h>
#include <cerrno>
#include <memory>
#include <sys/acl.h>
#include <sys/stat.h>

namespace commands {

namespace {
struct AclFree {
    void operator()(void* acl) const { acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Looks at an errno value, so callers must pass it before another call can overwrite it.
bool unsupported(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// The rwx bits of one tag of the list, shifted to the mode position.
mode_t bitsOf(acl_t acl, acl_tag_t wanted, int shift) {
    acl_entry_t entry;
    // acl_get_entry gives 1 for an entry, 0 at the end and -1 on failure; the last two both end
    // the loop, and the result is then 0.
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0 || tag != wanted)
            continue;
        acl_permset_t permset;
        if (acl_get_permset(entry, &permset) != 0)
            return 0;
        mode_t bits = 0;
        if (acl_get_perm(permset, ACL_READ) == 1)
            bits |= 4;
        if (acl_get_perm(permset, ACL_WRITE) == 1)
            bits |= 2;
        if (acl_get_perm(permset, ACL_EXECUTE) == 1)
            bits |= 1;
        // An owner entry of rw- gives 4 | 2 = 6, and a shift of 6 makes it 0600.
        return bits << shift;
    }
    return 0;
}
} // namespace

int removeAccessControl(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    // This must come before the calls below: acl_get_file and acl_set_file follow links and would
    // change the target's list.
    if (S_ISLNK(st.st_mode))
        return 0; // links carry no list of their own here
    const int extended = acl_extended_file_nofollow(path.c_str());
    if (extended < 0)
        return unsupported(errno) ? 0 : errno;
    if (extended == 1) {
        AclHandle current(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
        if (!current)
            return errno;
        // With extra entries the mode's group bits show the mask; the
        // owning group's own entry is what remains afterwards.
        const mode_t mode = bitsOf(current.get(), ACL_USER_OBJ, 6) | bitsOf(current.get(), ACL_GROUP_OBJ, 3) |
                            bitsOf(current.get(), ACL_OTHER, 0);
        // With group::r--, a mask of rwx, an owner of rw- and nothing for others, stat shows 0670
        // but the new list is 0640. Taking st_mode instead would widen the group's access.
        AclHandle minimal(acl_from_mode(mode));
        if (!minimal || acl_set_file(path.c_str(), ACL_TYPE_ACCESS, minimal.get()) != 0)
            return errno;
    }
    // Only folders have a default list, hence the check.
    if (S_ISDIR(st.st_mode) && acl_delete_def_file(path.c_str()) != 0 && !unsupported(errno))
        return errno;
    return 0;
}

int copyAccessControl(const std::string& from, const std::string& to, bool isFolder) {
    const int extended = acl_extended_file_nofollow(from.c_str());
    if (extended < 0)
        return unsupported(errno) ? 0 : errno;
    if (extended == 1) {
        AclHandle access(acl_get_file(from.c_str(), ACL_TYPE_ACCESS));
        if (!access)
            return errno;
        // The whole list is set, owner, group and other entries included, so the target's mode
        // bits change with it.
        if (acl_set_file(to.c_str(), ACL_TYPE_ACCESS, access.get()) != 0 && !unsupported(errno))
            return errno;
    }
    if (isFolder) {
        AclHandle defaults(acl_get_file(from.c_str(), ACL_TYPE_DEFAULT));
        // A folder without a default list yields an empty one, which is not set on the target.
        if (defaults && acl_entries(defaults.get()) > 0 &&
            acl_set_file(to.c_str(), ACL_TYPE_DEFAULT, defaults.get()) != 0 && !unsupported(errno))
            return errno;
    }
    return 0;
}

} // namespace commands
