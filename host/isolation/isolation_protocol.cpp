/*
 * Carries messages over the control socket and turns parameter descriptions into bytes and back.
 * Send writes a fixed header, with its size taken from the payload, then the payload; Receive
 * reads the header, checks that size against kMaxPayload, then reads exactly that many bytes, both
 * reads within one deadline. A passed descriptor travels with the first bytes of the header, and
 * only the header read looks for one. The futex helpers are bare system calls on the shared words.
 * EncodeParameterInfo and DecodeParameterInfo mirror each other field for field, with each text
 * prefixed by its length.
 */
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
            // Whole milliseconds left, rounded down; the poll time-out adds one so that a
            // remainder under a millisecond still waits rather than polling zero.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return false;
            pollfd p{socket, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left) + 1);
            if (r < 0 && errno == EINTR) continue;
            // Zero means the deadline passed without data; other poll failures end the read too.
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
        // MSG_CMSG_CLOEXEC keeps a received descriptor from leaking into programs this process
        // later starts.
        ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the peer closed, so a message cut short counts as failure.
        if (n <= 0) return false;
        if (fd) {
            // Should more than one SCM_RIGHTS message arrive, the last one's first descriptor is
            // kept.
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
        // Attached only when nothing has gone yet, so a short sendmsg that loops does not pass the
        // descriptor twice.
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
    // No private flag, so wakes from another process mapping the same memory match; the result is
    // dropped, so callers must recheck the word after every return.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>* word) {
    // Wakes at most one waiter.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool Send(int socket, const Message& message, int fd) {
    MessageHeader header = message.header;
    // The caller's size field is ignored; the payload's length is what goes out.
    header.size = static_cast<std::uint32_t>(message.payload.size());
    if (message.payload.size() > kMaxPayload) return false;
    return WriteExact(socket, reinterpret_cast<const char*>(&header), sizeof header, fd) &&
           WriteExact(socket, message.payload.data(), message.payload.size(), -1);
}

bool Receive(int socket, Message& message, int timeoutMs, int* fd) {
    if (fd) *fd = -1;
    const bool limited = timeoutMs >= 0;
    // One deadline for header and payload: with 200 ms and a header taking 150, the payload gets
    // the remaining 50.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    if (!ReadExact(socket, reinterpret_cast<char*>(&message.header), sizeof message.header, deadline, limited,
                   fd))
        return false;
    // Checked before resize, so a broken length cannot make a huge allocation.
    if (message.header.size > kMaxPayload) return false;
    message.payload.resize(message.header.size);
    return ReadExact(socket, message.payload.data(), message.payload.size(), deadline, limited, nullptr);
}

namespace {

void Put(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}
void PutText(std::string& out, const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    Put(out, &size, sizeof size);
    out += text;
}

struct Reader {
    const std::string& data;
    std::size_t at = 0;
    bool Get(void* out, std::size_t size) {
        // Written as a subtraction so that at + size cannot overflow; at never passes data.size().
        if (data.size() - at < size) return false;
        std::memcpy(out, data.data() + at, size);
        at += size;
        return true;
    }
    bool GetText(std::string& out) {
        std::uint32_t size = 0;
        if (!Get(&size, sizeof size) || data.size() - at < size) return false;
        out.assign(data, at, size);
        at += size;
        return true;
    }
};

} // namespace

std::string EncodeParameterInfo(const EffectParameterInfo& info) {
    std::string out;
    PutText(out, info.name);
    PutText(out, info.unit);
    const float range[3] = {info.minimum, info.maximum, info.defaultValue};
    Put(out, range, sizeof range);
    // Each flag goes out as one byte.
    const std::uint8_t flags[3] = {info.integer, info.toggle, info.logarithmic};
    Put(out, flags, sizeof flags);
    const auto points = static_cast<std::uint32_t>(info.points.size());
    Put(out, &points, sizeof points);
    for (const EffectScalePoint& p : info.points) {
        Put(out, &p.value, sizeof p.value);
        PutText(out, p.label);
    }
    return out;
}

bool DecodeParameterInfo(const std::string& data, EffectParameterInfo& info) {
    Reader r{data};
    float range[3];
    std::uint8_t flags[3];
    std::uint32_t points = 0;
    if (!r.GetText(info.name) || !r.GetText(info.unit) || !r.Get(range, sizeof range) || !r.Get(flags, sizeof flags) ||
        !r.Get(&points, sizeof points) || points > data.size())
        return false;
    info.minimum = range[0];
    info.maximum = range[1];
    info.defaultValue = range[2];
    info.integer = flags[0];
    info.toggle = flags[1];
    info.logarithmic = flags[2];
    info.points.resize(points);
    for (EffectScalePoint& p : info.points)
        if (!r.Get(&p.value, sizeof p.value) || !r.GetText(p.label)) return false;
    // Leftover bytes mean this was not a description; on any failure info may be partly
    // overwritten.
    return r.at == data.size();
}

} // namespace isolation
