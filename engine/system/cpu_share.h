// The CPUs that the conversions of every call keying at once share, for a front end whose callers
// key on threads of their own (a Python program's, a video host's). Each conversion counts its
// caller's own thread and takes what is free besides, shared with the calls keying at the moment,
// and gives it all back when it ends, so that eight callers do not each start a thread for every
// CPU, nor wait for one that has taken them all. The front end owns the one share of its process.
#pragma once

#include <atomic>

namespace engine {

class CpuShare {
 public:
  explicit CpuShare(int cpus) : free_(cpus) {}
  CpuShare(const CpuShare&) = delete;
  CpuShare& operator=(const CpuShare&) = delete;

  // A call keying, counted for as long as it lives.
  class Call {
   public:
    explicit Call(CpuShare& share) : share_(share) { ++share_.calls_; }
    ~Call() { --share_.calls_; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    CpuShare& share_;
  };

  // The threads one conversion may use: the caller's own and its part of the free CPUs.
  class Threads {
   public:
    explicit Threads(CpuShare& share);
    ~Threads() { share_.free_ += 1 + extra_; }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    int Count() const { return 1 + extra_; }

   private:
    CpuShare& share_;
    int extra_ = 0;
  };

 private:
  std::atomic<int> free_;
  std::atomic<int> calls_{0};
};

}  // namespace engine
