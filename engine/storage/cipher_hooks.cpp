/*
 * Runs each of the four cipher steps through its installed callback, or through the built-in
 * Blowfish routines when there is none. A step loads its callback once, then tests and calls what
 * it loaded. Encrypt and Decrypt go through the same public steps block by block, so a replaced
 * step takes effect there too. The chain lives in the state, which is why CryptoInit comes first
 * and a whole buffer ends with CryptoReset.
 */
#include "engine/storage/cipher_hooks.h"

#include "engine/foundation/blowfish.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"

namespace norvex {

// CryptoInit allocates and reports the constant, while the built-in steps work on a whole
// TBlowfishData; if the two sizes differed, those steps would not fit the block.
static_assert(sizeof(TBlowfishData) == NORVEX_CIPHER_STATE_SIZE);

namespace {

TBlowfishData& BuiltInState(void* state) { return *static_cast<TBlowfishData*>(state); }

}  // namespace

// Runs before the built-in steps cast the state. It looks at the init callback installed now, not
// at the state itself, so that callback must stay as it was when the state was made.
void TNORVEXCipherHooks::CheckBuiltInState(const void* state) const {
  if (state == nullptr) throw Exception("No cipher state");
  // A state from the init callback has the callback's size and layout, not the built-in cipher's: a built-in
  // step on it would read and write past its end.
  if (FCryptoInitCallback.Load().Assigned())
    throw Exception("A cipher state made by the crypto init event needs the event's own block and reset steps");
}

void TNORVEXCipherHooks::CryptoInit(const void* key, int32_t keyLength, void*& state, int32_t& stateSize) {
  // Cleared first, so that the refusal of an empty key below leaves no old pointer behind and the
  // catch frees only what the callback made.
  state = nullptr;
  stateSize = 0;
  if (const auto callback = FCryptoInitCallback.Load(); callback.Assigned()) {
    try {
      callback.Call(key, keyLength, state, stateSize);
    } catch (...) {
      // A call that raises hands out nothing: a block the callback made before it failed is freed here.
      DeAllocMem(state);
      stateSize = 0;
      throw;
    }
    return;
  }
  if (key == nullptr || keyLength < 1) throw Exception("A cipher key needs at least one byte");
  void* block = AllocMem(NORVEX_CIPHER_STATE_SIZE);
  BFInit(BuiltInState(block), key, keyLength, nullptr);
  state = block;
  stateSize = NORVEX_CIPHER_STATE_SIZE;
}

void TNORVEXCipherHooks::EncryptBlock(void* state, void* block) {
  if (const auto callback = FEncryptBlockCallback.Load(); callback.Assigned()) {
    callback.Call(state, block);
    return;
  }
  CheckBuiltInState(state);
  BFEncrypt(BuiltInState(state), block, block);
}

void TNORVEXCipherHooks::DecryptBlock(void* state, void* block) {
  if (const auto callback = FDecryptBlockCallback.Load(); callback.Assigned()) {
    callback.Call(state, block);
    return;
  }
  CheckBuiltInState(state);
  BFDecrypt(BuiltInState(state), block, block);
}

void TNORVEXCipherHooks::CryptoReset(void* state) {
  if (const auto callback = FCryptoResetCallback.Load(); callback.Assigned()) {
    callback.Call(state);
    return;
  }
  CheckBuiltInState(state);
  BFReset(BuiltInState(state));
}

void TNORVEXCipherHooks::Encrypt(void* state, void* buffer, int32_t size) {
  if (size < NORVEX_CIPHER_BLOCK_SIZE) return;
  uint8_t* block = static_cast<uint8_t*>(buffer);
  try {
    // A size of 20 gives 20 / 8 = 2 rounds over bytes 0 to 15; bytes 16 to 19 are not touched.
    for (int32_t n = size / NORVEX_CIPHER_BLOCK_SIZE; n > 0; --n, block += NORVEX_CIPHER_BLOCK_SIZE)
      EncryptBlock(state, block);
  } catch (...) {
    CryptoReset(state);
    throw;
  }
  CryptoReset(state);
}

void TNORVEXCipherHooks::Decrypt(void* state, void* buffer, int32_t size) {
  // Returns ahead of the reset as well, so a short buffer reaches no callback and no state check.
  if (size < NORVEX_CIPHER_BLOCK_SIZE) return;
  uint8_t* block = static_cast<uint8_t*>(buffer);
  try {
    for (int32_t n = size / NORVEX_CIPHER_BLOCK_SIZE; n > 0; --n, block += NORVEX_CIPHER_BLOCK_SIZE)
      DecryptBlock(state, block);
  } catch (...) {
    CryptoReset(state);
    throw;
  }
  CryptoReset(state);
}

}  // namespace norvex
