/*
 * Keys a cipher state from a password's own MD5 digest, then uses that state to turn the digest
 * into its stored form and to test a stored form against it. Decrypting in CompareDigest undoes
 * the encrypting in StoredDigest, so both work with the state that Initialize builds or Copy
 * shares.
 */
#include "engine/storage/password.h"

#include "engine/foundation/memory.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

TNORVEXPassword::TNORVEXPassword(TNORVEXSessionManager& sessionManager)
    : FSessionManager(sessionManager), FEngine(*sessionManager.EngineManager()) {}

void TNORVEXPassword::Initialize(const std::string& password) {
  const TMD5Digest digest = MD5String(password);
  void* state = nullptr;
  int32_t stateSize = 0;
  FEngine.CryptoInit(digest.v, 16, state, stateSize);
  FData = std::shared_ptr<void>(state, [](void* block) { DeAllocMem(block); });
  FDataSize = stateSize;
  FPassword = password;
  FDigest = digest;
}

void TNORVEXPassword::Copy(const TNORVEXPassword& value) {
  FPassword = value.FPassword;
  FDigest = value.FDigest;
  FData = value.FData;
}

bool TNORVEXPassword::CompareDigest(const TMD5Digest& value) const {
  if (FData == nullptr) return false;
  // Decrypt works in place, so the caller's value is copied first.
  TMD5Digest plain = value;
  FEngine.Decrypt(FData.get(), plain.v, 16);
  return MD5DigestCompare(plain, FDigest);
}

TMD5Digest TNORVEXPassword::StoredDigest() const {
  TMD5Digest stored = FDigest;
  if (FData != nullptr) FEngine.Encrypt(FData.get(), stored.v, 16);
  return stored;
}

}  // namespace norvex
