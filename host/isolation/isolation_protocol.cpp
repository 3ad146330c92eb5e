#include "isolation_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/futex.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace isolation {

namespace {

using Clock = std::chrono::steady_clock;

// Exactly size bytes, or false. The first read may pick up a passed descriptor.
bool ReadExact(int socket, char* data, std::size_t size, Clock::time_point deadline, bool limited, int* fd) {
    std::size_t got = 0;
    while (got < size) {
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return false;
            pollfd p{socket, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left) + 1);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        iovec io{data + got, size - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (fd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (fd) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                    std::memcpy(fd, CMSG_DATA(c), sizeof(int));
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteExact(int socket, const char* data, std::size_t size, int fd) {
    std::size_t sent = 0;
    while (sent < size) {
        iovec io{const_cast<char*>(data + sent), size - sent};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (fd >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // MSG_NOSIGNAL: a peer that died must not take this process with it (SIGPIPE).
        ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool Send(int socket, const Message& message, int fd) {
    MessageHeader header = message.header;
    header.size = static_cast<std::uint32_t>(message.payload.size());
    if (message.payload.size() > kMaxPayload) return false;
    return WriteExact(socket, reinterpret_cast<const char*>(&header), sizeof header, fd) &&
           WriteExact(socket, message.payload.data(), message.payload.size(), -1);
}

bool Receive(int socket, Message& message, int timeoutMs, int* fd) {
    if (fd) *fd = -1;
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    if (!ReadExact(socket, reinterpret_cast<char*>(&message.header), sizeof message.header, deadline, limited,
                   fd))
        return false;
    if (message.header.size > kMaxPayload) return false;
    message.payload.resize(message.header.size);
    return ReadExact(socket, message.payload.data(), message.payload.size(), deadline, limited, nullptr);
}

} // namespace isolation
