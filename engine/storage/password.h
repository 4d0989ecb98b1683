#pragma once

#include <memory>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/md5.h"

namespace norvex {

class TNORVEXEngineManager;
class TNORVEXSessionManager;

// A table password: the text, its MD5 digest and a cipher state keyed with that digest, so that one object can
// both recognise a table (CompareDigest) and encipher or decipher its data (Data).
//
// The object either keyed its state itself (Initialize) or shares the state of another password (Copy): a
// table's data password shares the state of the session password it was found as. The state lives as long as
// any object that holds it, so a session may free its passwords while its tables still use their copies.
class TNORVEXPassword : public TNORVEXBaseObject {
 public:
  // A password of the session; its cipher work goes through the session's engine manager.
  explicit TNORVEXPassword(TNORVEXSessionManager& sessionManager);

  TNORVEXSessionManager& SessionManager() const { return FSessionManager; }

  // Takes the text, its digest (MD5 of the text's bytes) and a new cipher state keyed with the 16 digest
  // bytes. When keying raises, the error passes on and the object keeps what it had.
  void Initialize(const std::string& password);
  // Takes the text, digest and cipher state of another password; DataSize stays as it was.
  void Copy(const TNORVEXPassword& value);

  // True when the value deciphered with this password's state is this password's digest: the value is what a
  // table encrypted with this password stores (see StoredDigest). False while no state is held.
  bool CompareDigest(const TMD5Digest& value) const;
  // True when the texts are equal; letter case matters.
  bool ComparePassword(const std::string& value) const { return FPassword == value; }
  // What a table encrypted with this password stores in its data header: the digest enciphered with the
  // password's own state. Only for a password that holds a state.
  TMD5Digest StoredDigest() const;

  const std::string& Password() const { return FPassword; }
  const TMD5Digest& Digest() const { return FDigest; }
  // The cipher state for the engine's Encrypt and Decrypt; null before Initialize or Copy.
  void* Data() const { return FData.get(); }
  // The size of a state this object keyed itself; 0 for a state taken by Copy, and before either.
  int32_t DataSize() const { return FDataSize; }

 private:
  TNORVEXSessionManager& FSessionManager;
  TNORVEXEngineManager& FEngine;
  std::string FPassword;
  TMD5Digest FDigest{};
  std::shared_ptr<void> FData;  // freed with DeAllocMem when its last holder lets it go
  int32_t FDataSize = 0;
};

}  // namespace norvex
