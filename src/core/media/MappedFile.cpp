#include "MappedFile.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csetjmp>
#include <csignal>
#include <mutex>
#endif

namespace belvox {

#ifdef Q_OS_UNIX
namespace {

// The mapping a thread is reading, and where to go when it turns out shorter than mapped.
struct GuardedRead
{
    const uchar *begin;
    const uchar *end;
    sigjmp_buf resume;
};

thread_local GuardedRead *tlsGuardedRead = nullptr;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t *info, void *context)
{
    GuardedRead *guarded = tlsGuardedRead;
    const auto *address = static_cast<const uchar *>(info->si_addr);
    if (guarded && address >= guarded->begin && address < guarded->end) {
        tlsGuardedRead = nullptr;
        siglongjmp(guarded->resume, 1);
    }
    // Not a read of ours: whatever handled the signal before handles it now.
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        // The faulting access runs again on return and ends the program as it would have.
        ::signal(signal, SIG_DFL);
    }
}

void installBusErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
}

} // namespace
#endif

MappedFile::MappedFile(const QString &path) : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        return;
    m_size = m_file.size();
    if (m_size > 0)
        m_data = m_file.map(0, m_size);
    if (!m_data)
        m_size = 0;
}

MappedFile::~MappedFile()
{
    if (m_data)
        m_file.unmap(m_data);
}

bool MappedFile::read(const std::function<void(std::span<const uchar>)> &reader) const
{
    if (!m_data)
        return false;
#ifdef Q_OS_UNIX
    installBusErrorHandler();
    GuardedRead guarded{m_data, m_data + m_size, {}};
    GuardedRead *const outer = tlsGuardedRead;
    if (sigsetjmp(guarded.resume, 1) != 0) {
        tlsGuardedRead = outer;
        return false;
    }
    tlsGuardedRead = &guarded;
    reader(std::span<const uchar>(m_data, size_t(m_size)));
    tlsGuardedRead = outer;
#else
    reader(std::span<const uchar>(m_data, size_t(m_size)));
#endif
    return true;
}

} // namespace belvox
