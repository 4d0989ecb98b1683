/*
 * Checks the cipher hooks in three ways: against OpenSSL's Blowfish, against themselves by round
 * trips, and with callbacks in place of single steps. Tests take a state from CryptoInit, run
 * buffers through Encrypt and Decrypt, and compare the bytes with a kept copy or a second buffer.
 * The callbacks are static functions of local structs; those that need to count get their object
 * through the client data pointer. A state is freed with DeAllocMem, by TState or by hand.
 */
#include "engine/storage/cipher_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/memory.h"
#include "engine/storage/cipher_test_support.h"

namespace norvex {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives the same bytes for the same size, so two calls make equal buffers. The values run 11, 48,
// 85 and so on modulo 256 (index 7 gives 270 - 256 = 14); as 37 is odd, none repeats within 256
// bytes, and a block left out or swapped shows up.
Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

// A state made by the hooks, freed with the engine's release routine.
struct TState {
  // Passes the digest's 16 bytes as the key. The hooks are not kept, since freeing the state does
  // not need them.
  explicit TState(TNORVEXCipherHooks& hooks, const TMD5Digest& key) {
    hooks.CryptoInit(key.v, 16, Data, Size);
  }
  ~TState() { DeAllocMem(Data); }
  void* Data = nullptr;
  int32_t Size = 0;
};

// Gives the OpenSSL comparison a suite of its own, so that a missing legacy provider fails this
// suite and not the CipherHooks tests below.
class CipherHooksOpenSSL : public test::OpenSSLBlowfishTest {};

TEST_F(CipherHooksOpenSSL, WholeBlocksChainAndTheTailStaysPlain) {
  TNORVEXCipherHooks hooks;
  const TMD5Digest key = MD5String("secret password");
  TState state(hooks, key);
  EXPECT_EQ(state.Size, NORVEX_CIPHER_STATE_SIZE);

  const Bytes plain = Pattern(20);
  Bytes buffer = plain;
  hooks.Encrypt(state.Data, buffer.data(), 20);
  // Only 16 of the 20 bytes form whole blocks. The second block matches the reference only if it
  // was chained to the first.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), ReferenceCBC(key, plain.data(), 16));
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(plain.begin() + 16, plain.end()));
  for (int i = 0; i < 16; i += 8)
    EXPECT_NE(std::memcmp(buffer.data() + i, plain.data() + i, 8), 0) << "block at " << i;
}

TEST(CipherHooks, ShortAndNegativeSizesChangeNothing) {
  TNORVEXCipherHooks hooks;
  TState state(hooks, MD5String("k"));
  // The value -16 is a negative multiple of the block size (-16 / 8 = -2 rounds), and 7 is the
  // largest size below one block. The buffer holds 16 bytes whatever the size, so a stray write to
  // either block is seen.
  for (int32_t size : {-16, -1, 0, 1, 7}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(16);
    Bytes buffer = plain;
    hooks.Encrypt(state.Data, buffer.data(), size);
    EXPECT_EQ(buffer, plain);
    hooks.Decrypt(state.Data, buffer.data(), size);
    EXPECT_EQ(buffer, plain);
  }
}

// If the chain ran on, the first block of the second buffer would be mixed with the last cipher
// block of the first buffer, and the equal plain texts would come out different.
TEST(CipherHooks, EveryCallStartsANewChain) {
  TNORVEXCipherHooks hooks;
  TState state(hooks, MD5String("k"));
  Bytes first = Pattern(64);
  Bytes second = Pattern(64);
  hooks.Encrypt(state.Data, first.data(), 64);
  hooks.Encrypt(state.Data, second.data(), 64);
  EXPECT_EQ(first, second);
}

TEST(CipherHooks, RoundTripAcrossTwoStatesOfOneKey) {
  TNORVEXCipherHooks hooks;
  const TMD5Digest key = MD5String("one key");
  TState sender(hooks, key);
  TState receiver(hooks, key);
  // One block, two blocks with a tail of 4, seven blocks with a tail of 7, eight whole blocks, and
  // 125 blocks. Both states serve all the rounds, so Decrypt has to restart its chain just as
  // Encrypt does.
  for (int32_t size : {8, 20, 63, 64, 1000}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(static_cast<size_t>(size));
    Bytes buffer = plain;
    hooks.Encrypt(sender.Data, buffer.data(), size);
    EXPECT_NE(buffer, plain);
    hooks.Decrypt(receiver.Data, buffer.data(), size);
    EXPECT_EQ(buffer, plain);
  }
}

TEST(CipherHooks, ABlockStepThatRaisesStillRestartsTheChain) {
  struct Failing {
    int Blocks = 0;
    static void Encrypt(void* clientData, void* state, void* block) {
      auto* self = static_cast<Failing*>(clientData);
      // Fails on the second of four blocks, when BFEncrypt has already moved the chain on once. A
      // failure on the first block would leave nothing to restart.
      if (++self->Blocks == 2) throw std::runtime_error("block step failed");
      BFEncrypt(*static_cast<TBlowfishData*>(state), block, block);
    }
  } failing;
  TNORVEXCipherHooks hooks;
  const TMD5Digest key = MD5String("k");
  TState state(hooks, key);
  hooks.SetEncryptBlockCallback(&failing, &Failing::Encrypt);
  Bytes buffer = Pattern(32);
  EXPECT_THROW(hooks.Encrypt(state.Data, buffer.data(), 32), std::runtime_error);

  // The chain stands at the initial block again: the same state now enciphers as a fresh one does.
  hooks.SetEncryptBlockCallback(nullptr, nullptr);
  // A state that has not enciphered anything stands at the initial block, which makes it the
  // measure for the state that went through the failure.
  TState fresh(hooks, key);
  Bytes a = Pattern(32);
  Bytes b = Pattern(32);
  hooks.Encrypt(state.Data, a.data(), 32);
  hooks.Encrypt(fresh.Data, b.data(), 32);
  EXPECT_EQ(a, b);
}

TEST(CipherHooks, AnInitCallbackThatRaisesHandsOutNoState) {
  struct Failing {
    static void Init(void*, const void*, int32_t, void*& state, int32_t& stateSize) {
      // The block is handed out before the raise, so CryptoInit has something to free and a size
      // to set back.
      state = AllocMem(32);
      stateSize = 32;
      throw std::runtime_error("no cipher");
    }
  };
  TNORVEXCipherHooks hooks;
  hooks.SetCryptoInitCallback(nullptr, &Failing::Init);
  const uint8_t key[1] = {3};
  void* state = nullptr;
  int32_t size = 0;
  EXPECT_THROW(hooks.CryptoInit(key, 1, state, size), std::runtime_error);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(size, 0);
  DeAllocMem(state);  // nothing, unless the block was handed out
}

TEST(CipherHooks, CallbacksReplaceEachStep) {
  // A toy cipher: the state is one byte added to every byte of a block; reset counts its calls.
  struct Toy {
    int Resets = 0;
    static void Init(void*, const void* key, int32_t keyLength, void*& state, int32_t& stateSize) {
      // A state of one byte works only because all three other steps are replaced too; the
      // built-in ones refuse a state while an init callback is installed.
      state = AllocMem(1);
      *static_cast<uint8_t*>(state) = static_cast<const uint8_t*>(key)[0];
      stateSize = 1;
    }
    static void Encrypt(void*, void* state, void* block) {
      for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] += *static_cast<uint8_t*>(state);
    }
    static void Decrypt(void*, void* state, void* block) {
      for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] -= *static_cast<uint8_t*>(state);
    }
    static void Reset(void* clientData, void*) { ++static_cast<Toy*>(clientData)->Resets; }
  } toy;
  TNORVEXCipherHooks hooks;
  hooks.SetCryptoInitCallback(&toy, &Toy::Init);
  hooks.SetEncryptBlockCallback(&toy, &Toy::Encrypt);
  hooks.SetDecryptBlockCallback(&toy, &Toy::Decrypt);
  hooks.SetCryptoResetCallback(&toy, &Toy::Reset);

  const uint8_t key[1] = {3};
  void* state = nullptr;
  int32_t size = 0;
  hooks.CryptoInit(key, 1, state, size);
  EXPECT_EQ(size, 1);
  Bytes buffer(10, 1);
  hooks.Encrypt(state, buffer.data(), 10);
  // The key byte 3 turns each 1 of the first block into 4. As 10 / 8 = 1 block, the last two bytes
  // stay 1.
  EXPECT_EQ(buffer, (Bytes{4, 4, 4, 4, 4, 4, 4, 4, 1, 1}));
  hooks.Decrypt(state, buffer.data(), 10);
  EXPECT_EQ(buffer, Bytes(10, 1));
  // One reset ends the Encrypt and one ends the Decrypt.
  EXPECT_EQ(toy.Resets, 2);
  DeAllocMem(state);
}

TEST(CipherHooks, BuiltInStepsRefuseAStateFromTheInitCallback) {
  // Only the init step replaced: its 8-byte state must never reach the built-in steps, which would work on
  // 4,184 bytes.
  struct Small {
    static void Init(void*, const void*, int32_t, void*& state, int32_t& stateSize) {
      state = AllocMem(8);
      stateSize = 8;
    }
  };
  TNORVEXCipherHooks hooks;
  hooks.SetCryptoInitCallback(nullptr, &Small::Init);
  const uint8_t key[1] = {3};
  void* state = nullptr;
  int32_t size = 0;
  hooks.CryptoInit(key, 1, state, size);
  Bytes buffer = Pattern(16);
  const Bytes before = buffer;
  EXPECT_ANY_THROW(hooks.Encrypt(state, buffer.data(), 16));
  EXPECT_ANY_THROW(hooks.Decrypt(state, buffer.data(), 16));
  EXPECT_ANY_THROW(hooks.CryptoReset(state));
  // The check raises ahead of the cipher step, so not even the first block has changed.
  EXPECT_EQ(buffer, before);
  DeAllocMem(state);
}

TEST(CipherHooks, BuiltInCipherNeedsAKeyAndAState) {
  TNORVEXCipherHooks hooks;
  void* state = nullptr;
  int32_t size = 0;
  // The length of 0 is refused before a block is allocated, so there is nothing to free
  // afterwards.
  EXPECT_ANY_THROW(hooks.CryptoInit("", 0, state, size));
  EXPECT_EQ(state, nullptr);
  uint8_t block[8] = {};
  EXPECT_ANY_THROW(hooks.EncryptBlock(nullptr, block));
}

}  // namespace
}  // namespace norvex
