/*
 * Builds the error that ends reading: the cancellation after a stop, otherwise the byte limit,
 * shown as "128 MiB" or "192288 bytes".
 */
#include "documents/read_budget.h"

#include <string>

namespace kesto::documents {

common::Error ReadBudget::error() const {
  if (stopped()) return common::Cancelled();
  const std::string amount = total_ % (size_t{1} << 20) == 0 ? std::to_string(total_ >> 20) + " MiB"
                                                             : std::to_string(total_) + " bytes";
  return common::InvalidArgument("document parts decompress to more than " + amount);
}

}  // namespace kesto::documents
