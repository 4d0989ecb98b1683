/*
 * Exercises components, collections, streams, string lists and the error sink through what a
 * caller can observe. The component tests write events into a shared log and compare its whole
 * order, while the collection and string list tests count change calls. Several objects are
 * deleted by hand because the order of destruction is the thing being tested.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "platform/base/collection.h"
#include "platform/base/component.h"
#include "platform/base/error_sink.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"

namespace norvex {
namespace {

// A component that writes what happens to it into a shared log.
class TLogged : public TComponent {
 public:
  // The log is held by reference and must outlive the component, whose destructor still writes to
  // it.
  TLogged(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), FLog(log) {
    SetName(name);
  }
  ~TLogged() override { FLog.push_back("free " + Name()); }

 protected:
  void Loaded() override { FLog.push_back("loaded " + Name()); }
  void Notification(TComponent* component, TOperation operation) override {
    FLog.push_back(Name() + (operation == opInsert ? " +" : " -") + component->Name());
  }

 private:
  std::vector<std::string>& FLog;
};

TEST(Component, OwnerFreesChildrenLastMadeFirstAndNotifiesListeners) {
  std::vector<std::string> log;
  auto* owner = new TLogged(nullptr, "owner", log);
  auto* a = new TLogged(owner, "a", log);
  // The pointer is not kept, as the owner frees this component.
  new TLogged(owner, "b", log);
  // Declared after the log, so it is destroyed before it and its last entry still has somewhere to
  // go.
  TLogged listener(nullptr, "listener", log);
  a->FreeNotification(&listener);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(log, (std::vector<std::string>{"owner +", "owner +"}));  // named after joining the owner
  log.clear();
  // The expected order has "b" before "a", the reverse of creation. The listener hears of "a" only
  // after that component's own destructor has logged.
  delete owner;
  // A class's own destructor runs before the base frees what it owns; the owner, being destroyed, hears no
  // removals of its own.
  const std::vector<std::string> expected = {"free owner", "free b", "free a", "listener -a"};
  EXPECT_EQ(log, expected);
}

TEST(Component, ListenerGoneFirstIsNotCalled) {
  std::vector<std::string> log;
  auto* subject = new TLogged(nullptr, "subject", log);
  auto* listener = new TLogged(nullptr, "listener", log);
  subject->FreeNotification(listener);
  delete listener;  // the link goes both ways: the subject hears of it and forgets it
  delete subject;   // nothing reaches the freed listener (ASan would see it)
  EXPECT_EQ(log, (std::vector<std::string>{"free listener", "subject -listener", "free subject"}));
}

TEST(Component, LoadingScopeEndsInLoadedUnlessUnwinding) {
  std::vector<std::string> log;
  TLogged c(nullptr, "c", log);
  {
    // The scope's destructor is what calls Loaded, so the log is checked after the closing brace.
    TComponent::TLoadingScope loading(c);
    EXPECT_TRUE(c.Loading());
  }
  EXPECT_FALSE(c.Loading());
  EXPECT_EQ(log.back(), "loaded c");
  // Emptied so that the last check can prove that a scope left by an exception adds no "loaded"
  // entry, though it still clears the loading state.
  log.clear();
  try {
    TComponent::TLoadingScope loading(c);
    throw Exception("bad form");
  } catch (const Exception&) {
  }
  EXPECT_FALSE(c.Loading());
  EXPECT_TRUE(log.empty());
}

class TCountingCollection : public TCollection {
 public:
  // The function passed to the base makes the items, so whatever Add returns is a
  // TNamedCollectionItem and the cast in the test below holds.
  TCountingCollection() : TCollection([](TCollection* c) { return new TNamedCollectionItem(c); }) {}
  int FUpdates = 0;
  int FChanges = 0;

 protected:
  void Update(TCollectionItem*) override { ++FUpdates; }
  void ItemsChanged() override { ++FChanges; }
};

TEST(Collection, OneUpdateAfterABracketAndNamedItems) {
  TCountingCollection c;
  c.Add();
  EXPECT_EQ(c.FUpdates, 1);
  // Inside the bracket ItemsChanged still runs for each change, but Update waits for EndUpdate:
  // the add, the rename and the delete raise FUpdates from 1 to 2.
  c.BeginUpdate();
  auto* x = static_cast<TNamedCollectionItem*>(c.Add());
  x->SetName("Alpha");
  // Removes the item added first, which moves x from index 1 to 0.
  c.Delete(0);
  c.EndUpdate();
  EXPECT_EQ(c.FUpdates, 2);
  EXPECT_EQ(c.FChanges, 4);  // add, add, rename, delete: each at once
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.FindItem("ALPHA"), x);
  EXPECT_EQ(c.FindItem("beta"), nullptr);
  EXPECT_EQ(x->Index(), 0);
  EXPECT_EQ(x->GetDisplayName(), "Alpha");
  delete x;  // an item deleted directly leaves its collection
  EXPECT_EQ(c.Count(), 0);
  // The collection is empty by now, so even index 0 is out of range.
  EXPECT_THROW(c.GetItem(0), Exception);
  // A bracket without changes inside causes no update.
  c.BeginUpdate();
  c.EndUpdate();
  EXPECT_EQ(c.FUpdates, 3);  // the delete
}

TEST(Streams, MemoryAndFile) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  m.SetPosition(1);
  char buffer[8] = {};
  // Four of the five bytes are left after position 1, so the request for eight comes back short
  // without an error. The buffer was zeroed, which ends the text for the comparison below.
  EXPECT_EQ(m.Read(buffer, 8), 4);
  EXPECT_STREQ(buffer, "ello");
  m.SetPosition(3);
  // Two bytes are left after position 3; ReadBuffer takes a short read as an error where Read
  // would return 2.
  EXPECT_THROW(m.ReadBuffer(buffer, 3), EStreamError);
  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);

  const std::string dir = testing::TempDir() + "streams_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string name = dir + "/data.bin";
  m.SaveToFile(name);
  {
    TFileStream reader(name, fmOpenRead);
    EXPECT_EQ(reader.Size(), 5);
    // Writers are denied while a reader has the file.
    EXPECT_THROW(TFileStream(name, fmCreate), EStreamError);
    // A second reader is let in, because both hold shared locks.
    TFileStream second(name, fmOpenRead);
    TMemoryStream copy;
    // A count of 0 means the whole source from its start.
    copy.CopyFrom(second, 0);
    EXPECT_EQ(copy.Bytes(), m.Bytes());
  }
  EXPECT_THROW(TFileStream(dir + "/missing", fmOpenRead), EStreamError);
  std::filesystem::remove_all(dir);
}

TEST(Strings, TextJoinsWithCRLFAndChangesAreReported) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStrings&) { ++changes; };
  // A CR LF pair, a lone LF and a lone CR each end a line, which makes four lines. Text then puts
  // CR LF after every line, the last included. Replacing the whole text counts as one change.
  list.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(changes, 1);
  list.BeginUpdate();
  list.Add("e");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  // The list is now b, c, d, e, so "E" is found at 3 regardless of case, and index 4 is the first
  // one out of range.
  EXPECT_EQ(list.IndexOf("E"), 3);
  EXPECT_THROW(list.Strings(4), Exception);
}

TEST(ErrorSink, InstallableAndSilentForAbort) {
  std::vector<std::string> seen;
  TExceptionSink previous = SetExceptionSink([&](const std::exception& e) { seen.push_back(e.what()); });
  HandleException(Exception("boom"));
  // The sink holds a reference to seen, so it has to be taken out before that vector goes away.
  SetExceptionSink(previous);
  EXPECT_EQ(seen, std::vector<std::string>{"boom"});
  // From here the earlier sink is active. The captured text holds just the database error's
  // message, which shows that EAbort wrote nothing.
  testing::internal::CaptureStderr();
  HandleException(EAbort());
  HandleException(EDatabaseError("shown"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
}

}  // namespace
}  // namespace norvex
