/*
 * Runs libfprint on one thread with its own GLib context and loop; callers block in Open and
 * Close, while Start and Stop only post work to it. A started scan becomes a TJob. Kick launches
 * its operation, whose callback sends the outcome to the job's sink and finishes in Ended, which
 * calls Kick again, so verification repeats until it is stopped. Current is the scan asked for and
 * InFlight the one the device is busy with; they differ while a replaced scan is being cancelled.
 * EncodeScan and DecodeScan convert a scan to and from a sample's bytes.
 */
#include "platform/fingerprint/libfprint_reader.h"

#include <fprint.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace norvex {

namespace {

// Lowest byte first, whatever the machine's own order: 300 is written as 44, 1, 0, 0.
void PutNumber(TFingerprintBytes& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void PutBytes(TFingerprintBytes& out, const TFingerprintBytes& bytes) {
  PutNumber(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads the encoded bytes front to back and raises EFingerprintError before it would pass their
// end. It keeps a reference, so the bytes must outlive it.
class TScanReader {
 public:
  explicit TScanReader(const TFingerprintBytes& bytes) : FBytes(bytes) {}
  uint8_t Byte() {
    Need(1);
    return FBytes[FAt++];
  }
  uint32_t Number() {
    Need(4);
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(FBytes[FAt++]) << (8 * i);
    return n;
  }
  TFingerprintBytes Bytes() {
    const uint32_t size = Number();
    Need(size);
    TFingerprintBytes bytes(FBytes.begin() + static_cast<std::ptrdiff_t>(FAt),
                            FBytes.begin() + static_cast<std::ptrdiff_t>(FAt + size));
    FAt += size;
    return bytes;
  }
  void Need(size_t count) const {
    // FAt never passes the size, so the subtraction cannot wrap; adding a huge damaged length to
    // FAt is avoided this way.
    if (FBytes.size() - FAt < count) throw EFingerprintError("The fingerprint sample is damaged");
  }
  bool AtEnd() const { return FAt == FBytes.size(); }

 private:
  const TFingerprintBytes& FBytes;
  size_t FAt = 0;
};

}  // namespace

// The order of the fields is the format: DecodeScan must read them in the same order, and both
// change together.
TFingerprintBytes EncodeScan(const TLibfprintScan& scan) {
  TFingerprintBytes out{static_cast<uint8_t>(scan.Kind)};
  PutNumber(out, static_cast<uint32_t>(scan.Completed));
  PutNumber(out, static_cast<uint32_t>(scan.Stages));
  PutBytes(out, scan.Print);
  PutNumber(out, static_cast<uint32_t>(scan.Picture.Width));
  PutNumber(out, static_cast<uint32_t>(scan.Picture.Height));
  PutBytes(out, scan.Picture.Grey);
  return out;
}

TLibfprintScan DecodeScan(const TFingerprintBytes& bytes) {
  TScanReader in(bytes);
  TLibfprintScan scan;
  scan.Kind = static_cast<char>(in.Byte());
  scan.Completed = static_cast<int>(in.Number());
  scan.Stages = static_cast<int>(in.Number());
  scan.Print = in.Bytes();
  scan.Picture.Width = static_cast<int>(in.Number());
  scan.Picture.Height = static_cast<int>(in.Number());
  scan.Picture.Grey = in.Bytes();
  // Bytes left over are an error too, so a sample is accepted only at its exact length.
  if (!in.AtEnd() || (scan.Kind != 'R' && scan.Kind != 'E' && scan.Kind != 'V'))
    throw EFingerprintError("The fingerprint sample is damaged");
  return scan;
}

// ---- The reader's thread ----

struct TLibfprintReader::TState {
  struct TJob {
    uint64_t Id = 0;
    TFingerprintPurpose Purpose = TFingerprintPurpose::Verification;
    std::vector<TFingerprintBytes> Candidates;
    TSink Sink;
    // The readable candidates as prints, and the candidate each one is.
    GPtrArray* Gallery = nullptr;
    // Runs parallel to Gallery. If candidate 1 of 0, 1 and 2 is unreadable, it holds 0 and 2, and
    // a match at gallery index 1 means candidate 2.
    std::vector<size_t> GalleryCandidate;
    GCancellable* Cancel = nullptr;
    // An enrollment ends with its print; verification scans go on until the scan is stopped.
    bool Finished = false;
    // The picture of the last enrol stage, kept by EnrollProgress until EnrollDone has the print
    // to send with it.
    TFingerprintPicture LastPicture;
    ~TJob() {
      if (Gallery) g_ptr_array_unref(Gallery);
      if (Cancel) g_object_unref(Cancel);
    }
  };
  // One libfprint operation in flight, the user data of its callbacks.
  struct TOperation {
    // Launch allocates the operation and the callback that ends it frees it. Its share of the job
    // keeps the job alive even after Current has moved on.
    TState* State;
    std::shared_ptr<TJob> Job;
  };

  GMainContext* Context = nullptr;
  GMainLoop* Loop = nullptr;
  std::thread Thread;

  // Only the reader's thread touches these.
  FpContext* Fp = nullptr;
  FpDevice* Device = nullptr;
  gulong FingerHandler = 0;
  bool FingerPresent = false;
  std::shared_ptr<TJob> Current;   // the scan asked for
  std::shared_ptr<TJob> InFlight;  // the scan whose operation runs

  // Shared with the threads that call in.
  mutable std::mutex Lock;
  // Name and Stages are written on the reader's thread under Lock; that thread reads Stages
  // without it, being the only writer.
  std::string Name;
  int Stages = 0;
  uint64_t NextId = 1;
  // Atomic because WaitingForFinger reads it from other threads without taking Lock.
  std::atomic<bool> Waiting{false};

  // Queues work for the reader's thread and returns at once. The source runs once, and GLib
  // deletes the copied function when the source is destroyed.
  void Post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, Context);
    g_source_unref(source);
  }

  // Runs work on the reader's thread and waits for its result, which is why the captures by
  // reference hold. It must not be called on the reader's thread itself, which would then wait for
  // work that only it can run.
  template <class T>
  T Call(std::function<T()> work) {
    std::promise<T> done;
    std::future<T> result = done.get_future();
    Post([&] { done.set_value(work()); });
    return result.get();
  }

  // Starts an asynchronous call and runs this thread's context until it has finished.
  GAsyncResult* Await(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
    // Other posted work can run during this wait, so a Start may set Current while the reader is
    // still opening. The result is referenced in the callback because it is needed after the
    // callback has returned.
    GAsyncResult* result = nullptr;
    start([](GObject*, GAsyncResult* r,
             gpointer data) { *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(r)); },
          &result);
    while (result == nullptr) g_main_context_iteration(Context, TRUE);
    return result;
  }

  void Emit(const std::shared_ptr<TJob>& job, const TReaderEvent& event) {
    // A job that was replaced or stopped is no longer Current, so whatever its operation still
    // reports is dropped here.
    if (job && job == Current && job->Sink) job->Sink(job->Id, event);
  }

  // Quality goes out ahead of the sample; a scan of kind 'R' gets feedback 1, the others 0.
  void EmitScan(const std::shared_ptr<TJob>& job, const TLibfprintScan& scan) {
    TReaderEvent quality{TReaderEvent::TKind::Quality, scan.Kind == 'R' ? 1 : 0, {}};
    Emit(job, quality);
    Emit(job, TReaderEvent{TReaderEvent::TKind::Complete, 0, scan});
  }

  static void FingerStatusChanged(GObject*, GParamSpec*, gpointer data) {
    auto* state = static_cast<TState*>(data);
    const FpFingerStatusFlags status = fp_device_get_finger_status(state->Device);
    // Updated before the early return below, because the reader can begin or cease to wait for a
    // finger while the finger's presence stays the same.
    state->Waiting = (status & FP_FINGER_STATUS_NEEDED) != 0;
    const bool present = (status & FP_FINGER_STATUS_PRESENT) != 0;
    if (present == state->FingerPresent) return;
    state->FingerPresent = present;
    const auto kind = present ? TReaderEvent::TKind::FingerTouch : TReaderEvent::TKind::FingerGone;
    state->Emit(state->Current, TReaderEvent{kind, 0, {}});
  }

  // Opens a device found on the calling thread; the context that found it is kept with it.
  bool OpenReader(FpContext* found, FpDevice* device) {
    // Runs on the reader's thread. From here on the references to `found` and `device` belong to
    // this method: they are released if opening fails and kept in Fp and Device if it works.
    GAsyncResult* opened = Await(
        [device](GAsyncReadyCallback done, gpointer data) { fp_device_open(device, nullptr, done, data); });
    GError* error = nullptr;
    const bool ok = fp_device_open_finish(device, opened, &error);
    g_object_unref(opened);
    g_clear_error(&error);
    if (!ok) {
      g_object_unref(device);
      g_object_unref(found);
      return false;
    }
    Fp = found;
    Device = device;
    FingerPresent = false;
    FingerHandler = g_signal_connect(Device, "notify::finger-status", G_CALLBACK(FingerStatusChanged), this);
    {
      // Filled in before Open returns to its caller, so a capture can read the name and the stage
      // count straight afterwards.
      std::lock_guard<std::mutex> hold(Lock);
      Name = fp_device_get_name(Device);
      Stages = fp_device_get_nr_enroll_stages(Device);
    }
    // A scan asked for while the reader was being opened starts now.
    Kick();
    return true;
  }

  void CloseReader() {
    if (Device == nullptr) return;
    // Disconnected first, so that no finger event arrives while the reader closes. With the
    // handler gone, Waiting has to be cleared by hand below.
    g_signal_handler_disconnect(Device, FingerHandler);
    FpDevice* device = Device;
    GAsyncResult* closed = Await(
        [device](GAsyncReadyCallback done, gpointer data) { fp_device_close(device, nullptr, done, data); });
    fp_device_close_finish(device, closed, nullptr);
    g_object_unref(closed);
    g_clear_object(&Device);
    g_clear_object(&Fp);
    Waiting = false;
  }

  // Starts the operation the current scan needs, once the one in flight (if any) has ended.
  void Kick() {
    if (InFlight) {
      // The scan asked for is already running. A Stop with an outdated id ends up here and changes
      // nothing.
      if (InFlight == Current) return;
      // A cancelled operation cannot be taken over, as it is about to end without a scan.
      if (Current && SameScan(*InFlight, *Current) && !g_cancellable_is_cancelled(InFlight->Cancel)) {
        // A scan started again for the same templates (a login after a refused finger) goes on with the
        // operation in flight, so a finger already on its way to it is not lost.
        InFlight->Id = Current->Id;
        InFlight->Sink = std::move(Current->Sink);
        Current = InFlight;
        return;
      }
      // The device is given one operation at a time. The cancelled one still calls back, and Ended
      // then calls Kick again, which launches Current or, after a Stop, nothing.
      g_cancellable_cancel(InFlight->Cancel);
      return;
    }
    if (!Current || Current->Finished || Device == nullptr) return;
    Launch(Current);
  }

  // The candidates must be equal in bytes and in order. Enrollments are never shared, because
  // stages already done belong to the earlier one.
  static bool SameScan(const TJob& a, const TJob& b) {
    return a.Purpose == TFingerprintPurpose::Verification && b.Purpose == a.Purpose &&
           a.Candidates == b.Candidates;
  }

  void Launch(const std::shared_ptr<TJob>& job) {
    InFlight = job;
    // A verification job is launched again after each scan, and a GCancellable stays cancelled
    // once used, so every launch gets a new one.
    if (job->Cancel) g_object_unref(job->Cancel);
    job->Cancel = g_cancellable_new();
    auto* operation = new TOperation{this, job};
    if (job->Purpose == TFingerprintPurpose::Enrollment) {
      fp_device_enroll(Device, fp_print_new(Device), job->Cancel, EnrollProgress, operation, nullptr,
                       EnrollDone, operation);
      return;
    }
    // Built at the job's first launch and reused by its later scans.
    if (job->Gallery == nullptr) {
      job->Gallery = g_ptr_array_new_with_free_func(g_object_unref);
      for (size_t i = 0; i < job->Candidates.size(); ++i) {
        const TFingerprintBytes& bytes = job->Candidates[i];
        // Also keeps bytes too short for fp_print_deserialize away from the call below.
        if (!IsPrint(bytes)) continue;
        FpPrint* print = fp_print_deserialize(bytes.data(), bytes.size(), nullptr);
        if (print == nullptr) continue;
        // A print of another reader cannot match here.
        if (!fp_print_compatible(print, Device)) {
          g_object_unref(print);
          continue;
        }
        g_ptr_array_add(job->Gallery, print);
        job->GalleryCandidate.push_back(i);
      }
    }
    // With no print to match against, the finger is still read as a picture, so the window gets a
    // sample that verifies against nothing.
    if (job->Gallery->len == 0) {
      fp_device_capture(Device, TRUE, job->Cancel, CaptureDone, operation);
    } else {
      fp_device_identify(Device, job->Gallery, job->Cancel, nullptr, nullptr, nullptr, IdentifyDone,
                         operation);
    }
  }

  // The end of an operation: what the error means, then the next operation.
  void Ended(const std::shared_ptr<TJob>& job, GError* error) {
    // Released first, because Kick launches nothing while an operation counts as in flight.
    InFlight.reset();
    if (error != nullptr) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // stopped or replaced
      } else if (error->domain == FP_DEVICE_RETRY) {
        // A poor scan is reported to the window, and Kick below then launches the same job again.
        EmitScan(job, TLibfprintScan{});
      } else {
        // The reader is gone or failed: it is looked for again at the next start.
        job->Finished = true;
        Emit(job, TReaderEvent{TReaderEvent::TKind::Disconnected, 0, {}});
        CloseReader();
      }
      g_error_free(error);
    }
    Kick();
  }

  // Copies the pixels, as they belong to the image. Without an image the picture is empty, 0 by 0.
  static TFingerprintPicture PictureOf(FpImage* image) {
    TFingerprintPicture picture;
    if (image == nullptr) return picture;
    gsize size = 0;
    const guchar* grey = fp_image_get_data(image, &size);
    picture.Width = static_cast<int>(fp_image_get_width(image));
    picture.Height = static_cast<int>(fp_image_get_height(image));
    picture.Grey.assign(grey, grey + size);
    return picture;
  }

  static void EnrollProgress(FpDevice*, gint completed, FpPrint* print, gpointer data, GError* error) {
    auto* operation = static_cast<TOperation*>(data);
    TState& state = *operation->State;
    TLibfprintScan scan;
    if (print != nullptr) scan.Picture = PictureOf(fp_print_get_image(print));
    if (error == nullptr) {
      // The last stage is told with the finished print, which has no picture of its own.
      if (completed >= state.Stages) {
        operation->Job->LastPicture = std::move(scan.Picture);
        return;
      }
      scan.Kind = 'E';
      scan.Completed = completed;
      scan.Stages = state.Stages;
    }
    state.EmitScan(operation->Job, scan);
  }

  static void EnrollDone(GObject* device, GAsyncResult* result, gpointer data) {
    // Takes the operation back, so it is freed on every way out. EnrollProgress only borrows the
    // same pointer.
    std::unique_ptr<TOperation> operation(static_cast<TOperation*>(data));
    TState& state = *operation->State;
    GError* error = nullptr;
    FpPrint* print = fp_device_enroll_finish(FP_DEVICE(device), result, &error);
    if (print != nullptr) {
      TLibfprintScan scan;
      scan.Kind = 'E';
      // Equal numbers bring the enrollment's needed count to 0 together with the print.
      scan.Completed = scan.Stages = state.Stages;
      guchar* bytes = nullptr;
      gsize size = 0;
      if (fp_print_serialize(print, &bytes, &size, &error)) {
        scan.Print.assign(bytes, bytes + size);
        g_free(bytes);
        scan.Picture = std::move(operation->Job->LastPicture);
        // Keeps Ended from starting a second enrollment for the same job.
        operation->Job->Finished = true;
        state.EmitScan(operation->Job, scan);
      }
      g_object_unref(print);
    }
    state.Ended(operation->Job, error);
  }

  static void IdentifyDone(GObject* device, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TOperation> operation(static_cast<TOperation*>(data));
    const std::shared_ptr<TJob>& job = operation->Job;
    GError* error = nullptr;
    FpPrint* match = nullptr;
    FpPrint* print = nullptr;
    if (fp_device_identify_finish(FP_DEVICE(device), result, &match, &print, &error)) {
      // A finger that matched nothing is a good scan too: it is sent as 'V' with an empty print,
      // which Verify answers with false.
      TLibfprintScan scan;
      scan.Kind = 'V';
      for (guint i = 0; match != nullptr && i < job->Gallery->len; ++i)
        if (g_ptr_array_index(job->Gallery, i) == match)
          scan.Print = job->Candidates[job->GalleryCandidate[i]];
      if (print != nullptr) scan.Picture = PictureOf(fp_print_get_image(print));
      operation->State->EmitScan(job, scan);
    }
    if (match != nullptr) g_object_unref(match);
    if (print != nullptr) g_object_unref(print);
    operation->State->Ended(job, error);
  }

  static void CaptureDone(GObject* device, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TOperation> operation(static_cast<TOperation*>(data));
    GError* error = nullptr;
    if (FpImage* image = fp_device_capture_finish(FP_DEVICE(device), result, &error)) {
      TLibfprintScan scan;
      scan.Kind = 'V';
      scan.Picture = PictureOf(image);
      g_object_unref(image);
      operation->State->EmitScan(operation->Job, scan);
    }
    operation->State->Ended(operation->Job, error);
  }

  // Current goes first, so the cancelled operation reports nothing and Ended launches nothing
  // after it. The wait lets its callback free the operation before the device is closed.
  void Shutdown() {
    Current.reset();
    if (InFlight) g_cancellable_cancel(InFlight->Cancel);
    while (InFlight) g_main_context_iteration(Context, TRUE);
    CloseReader();
    g_clear_object(&Fp);
  }
};

TLibfprintReader& TLibfprintReader::Instance() {
  static TLibfprintReader reader;
  return reader;
}

TLibfprintReader::TLibfprintReader() : FState(std::make_unique<TState>()) {
  TState& state = *FState;
  state.Context = g_main_context_new();
  state.Loop = g_main_loop_new(state.Context, FALSE);
  state.Thread = std::thread([&state] {
    // libfprint's asynchronous calls finish on the context that is the thread's default when they
    // start. Without this they would go to the global one, and Await, which runs only this
    // context, would wait for ever.
    g_main_context_push_thread_default(state.Context);
    g_main_loop_run(state.Loop);
    state.Shutdown();
    g_main_context_pop_thread_default(state.Context);
  });
}

TLibfprintReader::~TLibfprintReader() {
  TState& state = *FState;
  // Quits from inside the loop, so a quit cannot come before the loop has begun to run. The thread
  // shuts the reader down before join returns, and only then are the loop and context released.
  state.Post([&state] { g_main_loop_quit(state.Loop); });
  state.Thread.join();
  g_main_loop_unref(state.Loop);
  g_main_context_unref(state.Context);
}

bool TLibfprintReader::Open() {
  TState& state = *FState;
  // Device belongs to the reader's thread, so even this check is made there.
  if (state.Call<bool>([&state] { return state.Device != nullptr; })) return true;
  // Looking for readers is done here, not on the reader's thread: libfprint waits for the devices it finds to
  // be probed by running GLib's global default context, which is this (the main) thread's. A new context each
  // time finds readers plugged in since.
  FpContext* found = fp_context_new();
  GPtrArray* devices = fp_context_get_devices(found);
  if (devices == nullptr || devices->len == 0) {
    g_object_unref(found);
    return false;
  }
  // The array belongs to the context, so the device gets a reference of its own, which OpenReader
  // takes over.
  auto* device = FP_DEVICE(g_object_ref(g_ptr_array_index(devices, 0)));
  return state.Call<bool>([&state, found, device] { return state.OpenReader(found, device); });
}

std::string TLibfprintReader::Name() const {
  std::lock_guard<std::mutex> hold(FState->Lock);
  return FState->Name;
}

int TLibfprintReader::EnrollStages() const {
  std::lock_guard<std::mutex> hold(FState->Lock);
  return FState->Stages;
}

uint64_t TLibfprintReader::Start(TFingerprintPurpose purpose, std::vector<TFingerprintBytes> candidates,
                                 TSink sink) {
  TState& state = *FState;
  auto job = std::make_shared<TState::TJob>();
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    job->Id = state.NextId++;
  }
  job->Purpose = purpose;
  job->Candidates = std::move(candidates);
  job->Sink = std::move(sink);
  // Read before the job is posted: afterwards it belongs to the reader's thread, where Kick may
  // give it a newer id.
  const uint64_t id = job->Id;
  state.Post([&state, job] {
    state.Current = job;
    state.Kick();
  });
  return id;
}

// Blocks until the reader is closed. The thread and its loop go on, so Open can be used again.
void TLibfprintReader::Close() {
  TState& state = *FState;
  state.Call<bool>([&state] {
    state.Shutdown();
    return true;
  });
}

void TLibfprintReader::Stop(uint64_t id) {
  TState& state = *FState;
  state.Post([&state, id] {
    // The id guards a newer scan: if scan 1 was replaced by scan 2, stopping 1 leaves 2 running.
    if (state.Current && state.Current->Id == id) state.Current.reset();
    state.Kick();
  });
}

bool TLibfprintReader::WaitingForFinger() const { return FState->Waiting; }

bool TLibfprintReader::IsPrint(const TFingerprintBytes& bytes) {
  // libfprint aborts the program on fewer than 4 bytes instead of reporting an error.
  if (bytes.size() < 4) return false;
  FpPrint* print = fp_print_deserialize(bytes.data(), bytes.size(), nullptr);
  if (print == nullptr) return false;
  g_object_unref(print);
  return true;
}

}  // namespace norvex
