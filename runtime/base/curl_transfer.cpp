/*
 * Runs one easy handle on its multi handle until curl finishes it, a stop is requested, or tick
 * gives up. The handle is removed from the multi handle on every return path.
 */
#include "base/curl_transfer.h"

namespace kesto::base {

common::Result<TransferOutcome> runTransfer(CURLM* multi, CURL* easy, const std::stop_token& stop,
                                            const std::function<std::optional<int>()>& tick) {
  curl_multi_add_handle(multi, easy);
  // Wakes the poll below when the stop comes.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  auto fail = [&](CURLMcode mc) {
    curl_multi_remove_handle(multi, easy);
    return common::Internal(curl_multi_strerror(mc));
  };
  TransferOutcome outcome;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) return fail(mc);
    if (running == 0) break;
    if (stop.stop_requested()) {
      outcome.end = TransferEnd::kStopped;
      break;
    }
    const std::optional<int> wait = tick();
    if (!wait) {
      outcome.end = TransferEnd::kAbandoned;
      break;
    }
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, *wait, nullptr); mc != CURLM_OK) {
      return fail(mc);
    }
  }
  // Only a finished transfer reads curl's result; stopped and abandoned ones keep CURLE_OK, so
  // callers have to check end first.
  if (outcome.end == TransferEnd::kFinished) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) outcome.result = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return outcome;
}

}  // namespace kesto::base
