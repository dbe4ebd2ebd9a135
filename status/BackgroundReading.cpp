#include "status/BackgroundReading.h"

#include <exception>
#include <utility>

namespace talven {

TBackgroundReading::~TBackgroundReading() {
  Stop();
  alive_.reset();
}

bool TBackgroundReading::Start(TRead read, TDone done) {
  if (busy_) return false;
  // The last reading's thread has posted its result already; it is only joined here.
  if (thread_.joinable()) thread_.join();
  stop_ = std::make_shared<std::atomic<bool>>(false);
  busy_ = true;
  auto finished = [this, alive = std::weak_ptr<char>(alive_), done = std::move(done)](TStatusReading reading) {
    if (!alive.lock()) return;
    busy_ = false;
    if (done) done(reading);
  };
  try {
    thread_ = std::thread([read = std::move(read), finished = std::move(finished), stop = stop_,
                           &channel = channel_, &busy = busy_]() mutable {
      TStatusReading reading;
      try {
        reading = read([stop] { return stop->load(); });
      } catch (const std::exception& error) {
        reading.Outcome = TReadingOutcome::NoAnswer;
        reading.Detail = error.what();
      }
      // A result the channel refuses is lost, but the next reading may start.
      if (!channel.Post([finished, reading]() mutable { finished(std::move(reading)); })) busy = false;
    });
  } catch (...) {
    busy_ = false;
    throw;
  }
  return true;
}

void TBackgroundReading::Stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace talven
