#pragma once
// Refused reads and writes that hold for root too. Root's capabilities CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH let it read and write whatever the file modes say; while an object of
// this class lives, the calling thread runs without them, so a file or folder the test made
// read-only (or write-only) refuses root as it refuses its owner. For other users the modes
// apply anyway and nothing changes.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace lumora::test {

class FileModesApply {
public:
    FileModesApply()
    {
        if (::geteuid() != 0)
            return;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        failed_ = !dropped_;
    }
    ~FileModesApply()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    FileModesApply(const FileModesApply &) = delete;
    FileModesApply &operator=(const FileModesApply &) = delete;

    // False when this process is root and could not give the capabilities up (the test
    // should skip then: it would prove nothing).
    bool active() const { return !failed_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool failed_ = false;
};

} // namespace lumora::test
