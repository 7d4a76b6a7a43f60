// Buffers for large answers, kept from one request to the next: an answer
// of tens of megabytes encoded into fresh memory pays a page fault every few
// kilobytes, which costs more than encoding and sending it.
#pragma once

#include <string>

#include "common/mutex.h"

namespace kesto::server {

class answerBuffers {
 public:
  // A buffer lent for one answer, empty and with the room of its last use;
  // it goes back when the lease ends.
  class Lease {
   public:
    Lease(answerBuffers& owner, std::string buffer) : owner_(owner), buffer_(std::move(buffer)) {}
    ~Lease() { owner_.giveBack(std::move(buffer_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::string& get() { return buffer_; }

   private:
    answerBuffers& owner_;
    std::string buffer_;
  };

  Lease take() EXCLUDES(mu_);

 private:
  // One buffer is kept: answers that overlap get fresh ones, which go when
  // they end unless larger than the kept one.
  void giveBack(std::string buffer) EXCLUDES(mu_);

  common::Mutex mu_;
  std::string kept_ GUARDED_BY(mu_);
};

}  // namespace kesto::server
