// Several cameras' blocks leaving at one moment: one thread per camera,
// kept from tick to tick, released together; the caller takes the first
// camera itself and waits until every camera has its answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CUsbSendGang {
public:
    CUsbSendGang() = default;
    ~CUsbSendGang();

    // Runs job(0) ... job(nJobs - 1) at once and returns when all have
    // returned. A job must not run the gang again.
    void Run(int nJobs, const std::function<void(int)>& job);
    // Threads made so far (one fewer than the most jobs run at once).
    int GetThreadCount() const { return static_cast<int>(m_arrThreads.size()); }

private:
    CUsbSendGang(const CUsbSendGang&) = delete;
    CUsbSendGang& operator=(const CUsbSendGang&) = delete;
    void Work(int nIndex);

    std::mutex m_lock;
    std::condition_variable m_cvGo;
    std::condition_variable m_cvDone;
    std::vector<std::thread> m_arrThreads;  // thread n runs job n + 1
    const std::function<void(int)>* m_pJob = nullptr;
    uint64_t m_nRound = 0;
    int m_nJobs = 0;
    int m_nPending = 0;
    bool m_bStop = false;
};
