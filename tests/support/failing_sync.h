#pragma once

#include "base/private_files.h"

#include <cerrno>
#include <sys/stat.h>

namespace qvtest {

// While it lives, every sync of the process of files or of folders fails with an
// input/output error, as a failing disk's would; the other kind succeeds at once.
class FailingSync final
{
public:
    enum class Of
    {
        files,
        folders,
    };

    explicit FailingSync(Of of) : _previous(base::replaceSyncCall(of == Of::files ? &failFiles : &failFolders)) {}
    ~FailingSync() { base::replaceSyncCall(_previous); }
    FailingSync(const FailingSync&) = delete;
    FailingSync& operator=(const FailingSync&) = delete;

private:
    static bool isFolder(int descriptor)
    {
        struct stat info = {};
        return ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
    }
    static int failFiles(int descriptor) { return isFolder(descriptor) ? 0 : EIO; }
    static int failFolders(int descriptor) { return isFolder(descriptor) ? EIO : 0; }

    base::SyncCall _previous;
};

} // namespace qvtest
