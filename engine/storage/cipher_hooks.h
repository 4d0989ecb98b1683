#pragma once

#include <cstdint>

#include "engine/storage/callback.h"

namespace norvex {

// Replacement cipher steps installed by the component layer. The engine treats the state as an opaque engine
// block: crypto init sets state to a new block from AllocMem (the caller frees it with DeAllocMem) and
// stateSize to its length; the block steps work on one 8-byte block in place.
using TNORVEXCryptoInitCallback = void (*)(void* clientData, const void* key, int32_t keyLength, void*& state,
                                           int32_t& stateSize);
using TNORVEXCryptoBlockCallback = void (*)(void* clientData, void* state, void* block);
using TNORVEXCryptoResetCallback = void (*)(void* clientData, void* state);

// Bytes of the built-in cipher state (a keyed Blowfish record).
constexpr int32_t NORVEX_CIPHER_STATE_SIZE = 4184;
// The cipher works on blocks of this many bytes; a shorter tail stays plain.
constexpr int32_t NORVEX_CIPHER_BLOCK_SIZE = 8;

// The engine's cipher hooks: Blowfish in CBC mode, or the callbacks the component layer installs for each of
// the four steps. Encrypted tables, encrypted connections, login data and the server configuration file all
// go through them. Callbacks are installed only while the engine is inactive. A state serves one thread at a
// time.
class TNORVEXCipherHooks {
 public:
  TNORVEXCipherHooks() = default;
  TNORVEXCipherHooks(const TNORVEXCipherHooks&) = delete;
  TNORVEXCipherHooks& operator=(const TNORVEXCipherHooks&) = delete;

  // Install a callback, or remove it with null.
  void SetCryptoInitCallback(void* clientData, TNORVEXCryptoInitCallback callback) {
    FCryptoInitCallback.Set(clientData, callback);
  }
  void SetEncryptBlockCallback(void* clientData, TNORVEXCryptoBlockCallback callback) {
    FEncryptBlockCallback.Set(clientData, callback);
  }
  void SetDecryptBlockCallback(void* clientData, TNORVEXCryptoBlockCallback callback) {
    FDecryptBlockCallback.Set(clientData, callback);
  }
  void SetCryptoResetCallback(void* clientData, TNORVEXCryptoResetCallback callback) {
    FCryptoResetCallback.Set(clientData, callback);
  }

  // A new cipher state keyed with the key bytes (the engine passes 16-byte password digests). Without a
  // callback: a zero-filled block of 4,184 bytes keyed by BFInit with an all-zero initial block. The caller
  // frees the state with DeAllocMem. A key of no bytes raises a general exception. When the call raises, the
  // state is null (a block the callback made is freed).
  void CryptoInit(const void* key, int32_t keyLength, void*& state, int32_t& stateSize);

  // One 8-byte block in place, chained through the state.
  void EncryptBlock(void* state, void* block);
  void DecryptBlock(void* state, void* block);

  // Restarts the chain from the initial block.
  void CryptoReset(void* state);

  // The buffer in place as size div 8 consecutive blocks of one chain; a tail shorter than 8 bytes, and a
  // buffer of 7 bytes or fewer or of a negative size, stays as it is. The chain is restarted when the call
  // ends, also when a block step raises, so every call starts a new chain: a buffer enciphered by one Encrypt
  // is deciphered by one Decrypt of the same size.
  void Encrypt(void* state, void* buffer, int32_t size);
  void Decrypt(void* state, void* buffer, int32_t size);

 private:
  void CheckBuiltInState(const void* state) const;

  TNORVEXCallback<TNORVEXCryptoInitCallback> FCryptoInitCallback;
  TNORVEXCallback<TNORVEXCryptoBlockCallback> FEncryptBlockCallback;
  TNORVEXCallback<TNORVEXCryptoBlockCallback> FDecryptBlockCallback;
  TNORVEXCallback<TNORVEXCryptoResetCallback> FCryptoResetCallback;
};

}  // namespace norvex
