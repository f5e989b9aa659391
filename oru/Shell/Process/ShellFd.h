/*
 * Closes its descriptor when destroyed or given another; -1 marks the empty state that a move or
 * release() leaves behind.
 */
#pragma once
// A file descriptor owned by one holder at a time, which can be handed on.
#include <unistd.h>

#include <utility>

class ShellFd
{
public:
    ShellFd() = default;
    explicit ShellFd(int fd) : m_fd(fd) {}
    ~ShellFd() { reset(); }
    ShellFd(ShellFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ShellFd &operator=(ShellFd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ShellFd(const ShellFd &) = delete;
    ShellFd &operator=(const ShellFd &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Must not be given the descriptor already held: it would be closed and its dead number kept.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
