#include "server/answer_buffers.h"

#include <utility>

namespace kesto::server {

answerBuffers::Lease answerBuffers::take() {
  std::string buffer;
  {
    common::MutexLock lock(mu_);
    buffer.swap(kept_);
  }
  buffer.clear();
  return Lease(*this, std::move(buffer));
}

void answerBuffers::giveBack(std::string buffer) {
  {
    common::MutexLock lock(mu_);
    if (buffer.capacity() > kept_.capacity()) kept_.swap(buffer);
  }
  // The smaller of the two is freed here, outside the lock.
}

}  // namespace kesto::server
