#pragma once

// The first reader libfprint finds, driven from a thread of its own. libfprint works through a GLib main
// context; this thread owns a private one (the program's main thread may be running GLib's default context
// for Qt) and makes every call on an open reader there, waiting for nothing but its own context. Only looking
// for readers happens on the thread that calls Open (the main thread), because libfprint waits for the
// readers it finds on GLib's global default context. The reader stays open once found, until it fails, Close
// is called or the program ends.
//
// A scan is one enrollment (every enrol stage) or a series of verification scans against a list of candidate
// templates; what happens is reported to the scan's sink, on the reader's thread. Starting a scan ends the
// one before it; a sink is never called again once its scan was stopped or replaced.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fingerprint/fingerprint_device.h"

namespace norvex {

// What one finger on the reader came to, as a sample carries it.
struct TLibfprintScan {
  // 'R' a scan to try again (too short, off centre, no minutiae found); 'E' an enrol stage done; 'V' a
  // verification scan.
  char Kind = 'R';
  // Enrol stages done and in all ('E').
  int Completed = 0;
  int Stages = 0;
  // The finished enrollment's serialised print, on the last stage ('E'); the candidate the finger matched,
  // empty when it matched none ('V').
  TFingerprintBytes Print;
  TFingerprintPicture Picture;
};
TFingerprintBytes EncodeScan(const TLibfprintScan& scan);
// Raises EFingerprintError for bytes that are not a scan.
TLibfprintScan DecodeScan(const TFingerprintBytes& bytes);

struct TReaderEvent {
  enum class TKind { Connected, Disconnected, FingerTouch, FingerGone, Quality, Complete } Kind;
  int Feedback = 0;
  TLibfprintScan Scan;
};

class TLibfprintReader {
 public:
  using TSink = std::function<void(uint64_t scan, const TReaderEvent& event)>;

  static TLibfprintReader& Instance();
  ~TLibfprintReader();

  // Finds and opens the first reader unless one is open; false when there is none. Waits for the reader's
  // thread.
  bool Open();
  // The open reader's name and its number of enrol stages.
  std::string Name() const;
  int EnrollStages() const;
  // True while the open reader waits for a finger.
  bool WaitingForFinger() const;
  // Starts a scan; its id stops it. `candidates` are serialised prints (verification).
  uint64_t Start(TFingerprintPurpose purpose, std::vector<TFingerprintBytes> candidates, TSink sink);
  void Stop(uint64_t id);
  // Ends the scan and closes the reader; the next Open looks for readers again.
  void Close();

  // True when the bytes are a print libfprint can read.
  static bool IsPrint(const TFingerprintBytes& bytes);

  struct TState;

 private:
  TLibfprintReader();
  std::unique_ptr<TState> FState;
};

}  // namespace norvex
