// A full disk for the running test: while it lives, no write of this process makes a file longer
// than the limit (the write fails with EFBIG instead of raising SIGXFSZ). Both are restored after.
#pragma once
#include <csignal>
#include <sys/resource.h>

namespace testsupport
{
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_held = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_held = m_held && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        if (m_held)
            setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool IsHeld() const { return m_held; }

private:
    rlimit m_old {};
    bool m_held = false;
    void (*m_oldHandler)(int) = nullptr;
};
} // namespace testsupport
