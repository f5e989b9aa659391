#pragma once
// Makes file modes stop the calling thread even when the tests run as the
// superuser (as CI does), so a test of what happens with a file or folder
// that cannot be read runs the same for root and for anyone else.
//
// Root reads and searches anything because of two capabilities; while an
// object of this class lives, they are set aside for this thread alone (the
// kernel keeps capabilities per thread) and the thread meets modes as the
// owner of the test's files would: a 0000 file or folder really cannot be
// read. The thread's identity is not changed, so the test's own folders
// (owned by root, 0700) stay reachable. Threads already running keep their
// overrides; one started meanwhile inherits the lowered set. Not root:
// nothing needs changing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OruTest {

class FileModesBite
{
public:
    FileModesBite()
    {
        if (::geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0; // this thread
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            m_ok = false;
            return;
        }
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        constexpr __u32 overrides = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
        static_assert(CAP_DAC_OVERRIDE < 32 && CAP_DAC_READ_SEARCH < 32, "both live in the first word");
        lowered[0].effective &= ~overrides;
        m_ok = ::syscall(SYS_capset, &m_header, lowered) == 0;
        m_lowered = m_ok;
    }
    ~FileModesBite()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    FileModesBite(const FileModesBite &) = delete;
    FileModesBite &operator=(const FileModesBite &) = delete;

    // False when root's overrides could not be set aside: the modes would not bite.
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = true;
    bool m_lowered = false;
};

} // namespace OruTest
