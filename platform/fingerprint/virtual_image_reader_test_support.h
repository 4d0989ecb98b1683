#pragma once

// libfprint's virtual image reader for the tests, and fingers to put on it. With FP_VIRTUAL_IMAGE naming a
// Unix socket, libfprint offers one image reader that listens there; a client that connects sends each scan
// as two native 32-bit integers, width and height, followed by width * height bytes of 8-bit grey, and the
// reader runs its image processing (minutiae detection and matching) on it as on a real scan.
//
// The fingers are synthetic: ridges of a slightly bent plane wave, broken by forty ridge endings and
// bifurcations (a spiral turn of the ridge phase around each) at places drawn from the finger's number, so
// different numbers make prints that do not match one another.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/fingerprint/fingerprint_device.h"
#include "platform/fingerprint/libfprint_reader.h"

namespace norvex {
namespace test {

// Finger `finger` as the reader would see it, moved `shift` pixels (0 to 12) right and half that down. Each
// finger is drawn once per process and cut out where the shift puts it.
inline TFingerprintPicture SyntheticFinger(int finger, int shift = 0) {
  constexpr int kWidth = 240;
  constexpr int kHeight = 320;
  constexpr int kMargin = 12;
  constexpr int kCanvasWidth = kWidth + kMargin;
  constexpr int kCanvasHeight = kHeight + kMargin;
  static std::map<int, std::vector<uint8_t>> drawn;
  std::vector<uint8_t>& canvas = drawn[finger];
  if (canvas.empty()) {
    std::mt19937 random(static_cast<unsigned>(finger));
    std::uniform_real_distribution<double> unit(0, 1);
    const double period = 9 + 1.5 * unit(random);
    const double angle = M_PI * unit(random);
    const double kx = std::cos(angle), ky = std::sin(angle);
    const double bendX = (unit(random) - 0.5) * 0.004, bendXY = (unit(random) - 0.5) * 0.004,
                 bendY = (unit(random) - 0.5) * 0.004;
    struct TTurn {
      double X, Y, Sign;
    };
    std::vector<TTurn> turns;
    for (int tries = 0; turns.size() < 40 && tries < 100000; ++tries) {
      const TTurn turn{kCanvasWidth * (0.08 + 0.84 * unit(random)),
                       kCanvasHeight * (0.08 + 0.84 * unit(random)), unit(random) < 0.5 ? 1.0 : -1.0};
      bool apart = true;
      for (const TTurn& other : turns) apart = apart && std::hypot(turn.X - other.X, turn.Y - other.Y) > 30;
      if (apart) turns.push_back(turn);
    }
    canvas.resize(static_cast<size_t>(kCanvasWidth) * kCanvasHeight);
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        const double cx = x - kCanvasWidth / 2.0, cy = y - kCanvasHeight / 2.0;
        double phase =
            2 * M_PI / period * (kx * cx + ky * cy + bendX * cx * cx + bendXY * cx * cy + bendY * cy * cy);
        for (const TTurn& turn : turns) phase += turn.Sign * std::atan2(y - turn.Y, x - turn.X);
        canvas[static_cast<size_t>(y) * kCanvasWidth + x] = static_cast<uint8_t>(128 + 110 * std::cos(phase));
      }
    }
  }
  TFingerprintPicture picture;
  picture.Width = kWidth;
  picture.Height = kHeight;
  picture.Grey.reserve(static_cast<size_t>(kWidth) * kHeight);
  const int left = kMargin - std::clamp(shift, 0, kMargin);
  const int top = kMargin / 2 - std::clamp(shift, 0, kMargin) / 2;
  for (int y = 0; y < kHeight; ++y) {
    const auto row = canvas.begin() + static_cast<std::ptrdiff_t>((y + top) * kCanvasWidth + left);
    picture.Grey.insert(picture.Grey.end(), row, row + kWidth);
  }
  return picture;
}

// Runs the event loop until `done` holds or five seconds (sanitizer builds included) have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// libfprint's virtual image reader for as long as this object lives: FP_VIRTUAL_IMAGE names a socket of this
// process, set before the program's device looks for readers. The reader listens once a capture has opened
// it; at the end the program's reader is closed and the variable removed, so later tests find no reader
// again.
class TVirtualImageReader {
 public:
  TVirtualImageReader() : FPath("/tmp/norvex-fingerprint-" + std::to_string(getpid()) + ".socket") {
    unlink(FPath.c_str());
    setenv("FP_VIRTUAL_IMAGE", FPath.c_str(), 1);
  }
  ~TVirtualImageReader() {
    if (FSocket >= 0) close(FSocket);
    TLibfprintReader::Instance().Close();
    unsetenv("FP_VIRTUAL_IMAGE");
    unlink(FPath.c_str());
  }
  TVirtualImageReader(const TVirtualImageReader&) = delete;
  TVirtualImageReader& operator=(const TVirtualImageReader&) = delete;

  // Puts the finger on the reader, once the reader waits for one: one scan. (The virtual reader drops an
  // image that comes while it is not capturing.)
  bool Touch(int finger, int shift = 0) {
    if (!ProcessEventsUntil([] { return TLibfprintReader::Instance().WaitingForFinger(); })) return false;
    if (FSocket < 0 && !Connect()) return false;
    const TFingerprintPicture picture = SyntheticFinger(finger, shift);
    const int32_t header[2] = {picture.Width, picture.Height};
    return Send(header, sizeof header) && Send(picture.Grey.data(), picture.Grey.size());
  }

 private:
  bool Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
    for (int tries = 0; tries < 250; ++tries) {
      FSocket = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      close(FSocket);
      FSocket = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Send(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t sent = send(FSocket, bytes, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  std::string FPath;
  int FSocket = -1;
};

}  // namespace test
}  // namespace norvex
