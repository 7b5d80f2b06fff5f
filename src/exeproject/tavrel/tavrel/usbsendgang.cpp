/*
 * A reusable gang of worker threads that runs one job under several indexes at the same time. Run
 * gives index 0 to the caller and index n + 1 to worker thread n, wakes the workers by raising a
 * round counter under one mutex, and returns when the count of pending worker jobs reaches zero.
 * Threads are added up to the largest nJobs - 1 ever requested and are kept between rounds. The
 * destructor sets the stop flag and joins every thread.
 */
#include "usbsendgang.h"

CUsbSendGang::~CUsbSendGang()
{
    {
        // Stop is set under the lock, so a worker cannot test the predicate and then miss the
        // wake-up.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
    }
    m_cvGo.notify_all();
    for (std::thread& t : m_arrThreads) t.join();
}

void CUsbSendGang::Run(int nJobs, const std::function<void(int)>& job)
{
    // Zero or a negative count does nothing; the job is not called at all.
    if (nJobs <= 0) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Thread n runs job n + 1, so nJobs - 1 threads are needed; for example, 4 jobs need 3
        // threads. A new thread blocks on m_lock until this scope ends. It starts with a seen
        // round of 0, and m_nRound is raised below, so it still joins this round.
        while (static_cast<int>(m_arrThreads.size()) < nJobs - 1) {
            const int nIndex = static_cast<int>(m_arrThreads.size());
            m_arrThreads.emplace_back([this, nIndex] { Work(nIndex); });
        }
        m_pJob = &job;
        m_nJobs = nJobs;
        // Only worker jobs are counted; the caller's job(0) is not.
        m_nPending = nJobs - 1;
        // Each worker compares this counter with the round it last saw, so it runs each round
        // exactly once.
        ++m_nRound;
    }
    m_cvGo.notify_all();
    // The caller runs its share outside the lock, alongside the workers.
    job(0);
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate guards against spurious wake-ups and against a worker that finished before
    // this wait began.
    m_cvDone.wait(lock, [this] { return m_nPending == 0; });
    // Cleared so no worker can later reach the caller's function once Run has returned.
    m_pJob = nullptr;
}

void CUsbSendGang::Work(int nIndex)
{
    uint64_t nSeen = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Woken by stop or by a round this worker has not seen yet.
        m_cvGo.wait(lock, [&] { return m_bStop || m_nRound != nSeen; });
        if (m_bStop) return;
        nSeen = m_nRound;
        // Threads left over from an earlier, larger round skip this one without touching
        // m_nPending. For example, with 5 threads and 3 jobs, threads 2 to 4 skip.
        if (nIndex + 1 >= m_nJobs) continue;
        // The pointer is copied under the lock and the lock is then released, so the jobs run in
        // parallel.
        const std::function<void(int)>* pJob = m_pJob;
        lock.unlock();
        (*pJob)(nIndex + 1);
        lock.lock();
        // Only the worker that brings the count to zero wakes Run.
        if (--m_nPending == 0) m_cvDone.notify_one();
    }
}
