/*
 * Checks the sealed form of memory objects three ways: against fixed AES-256-GCM vectors, by
 * sealing and opening with the same code, and by trading objects with a separate Python process.
 * Throughout, a sealed object is a 4-byte mark, a 12-byte nonce, the ciphertext and a 16-byte tag,
 * and the label goes in as the associated data. An object therefore opens only under the key and
 * label it was sealed with, and the refusal cases expect the one error, unreadable. The vector
 * tests fix the nonce through a detail function, while the others let the cipher choose it. Peer
 * tests batch their requests and match answers by position.
 */
#include "MemoryKit/MemoryCipher.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "MemoryKit/MemoryVault.h"
#include "TestSupport.h"

using tovik::MemoryCipher;
using tovik::MemoryError;
using tovik::MemoryKey;
using namespace tovik::testing;

namespace {

MemoryKey keyFromHex(std::string_view hex) {
  // The copy is bounded by the decoded text, not by the array, so the hex must not decode to more
  // bytes than a key holds.
  std::string raw = fromHex(hex);
  MemoryKey::Bytes bytes{};
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return MemoryKey(bytes);
}

// Published AES-256-GCM vectors with 96-bit IVs and 128-bit tags: test cases 13 to 16 of
// McGrew and Viega, "The Galois/Counter Mode of Operation (GCM)", and three rows of NIST's
// gcmEncryptExtIV256.rsp (CAVP).
struct Vector {
  const char* name;
  const char* key;
  const char* iv;
  // Compared as text with the output of toHex, so it must use the same letter case.
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

const Vector kVectors[] = {
    {"McGrew-Viega 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"McGrew-Viega 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"McGrew-Viega 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
     "637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abc"
     "c9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"McGrew-Viega 16 (with AAD)", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
     "637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abc"
     "c9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"NIST PTlen=0 AADlen=0", "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4",
     "516c33929df5a3284ff463d7", "", "", "", "bdc1ac884d332457a1d2664f168c76f0"},
    {"NIST PTlen=0 AADlen=128", "78dc4e0aaf52d935c3c01eea57428f00ca1fd475f5da86a49c8dd73d68c8e223",
     "d79cf22d504cc793c3fb6c8a", "", "b96baa8c1c75a671bfb2d08d06be5f36", "", "3e5d486aa2e30b22e040b85723a06e76"},
    {"NIST PTlen=128 AADlen=128", "92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b",
     "ac93a1a6145299bde902f21a", "2d71bcfa914e4ac045b2aa60955fad24", "1e0889016f67601c8ebea4943bc23ad6",
     "8995ae2e6df3dbf96fac7b7137bae67f", "eca5aa77d51d4a0a14d9c51e1da474ab"},
};

std::string sealedForm(const Vector& v) {
  // For the vector with 60 bytes of plaintext this gives 4 + 12 + 60 + 16 = 92 bytes; with no
  // plaintext the tag follows the nonce directly.
  return std::string(MemoryCipher::mark) + fromHex(v.iv) + fromHex(v.ciphertext) + fromHex(v.tag);
}

}  // namespace

TEST(MemoryCipher, PublishedVectorsSealAndOpen) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const MemoryKey key = keyFromHex(v.key);
    std::string iv = fromHex(v.iv);
    std::array<uint8_t, 12> nonce{};
    std::copy(iv.begin(), iv.end(), nonce.begin());
    // A chosen nonce makes the output repeatable, so it can be compared byte for byte.
    auto sealed = tovik::detail::sealWithNonce(fromHex(v.plaintext), key, fromHex(v.aad), nonce);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(toHex(*sealed), toHex(sealedForm(v)));
    // Opens the object built from the vector rather than the one just sealed, so a mistake shared
    // by sealing and opening cannot cancel itself out.
    auto opened = MemoryCipher::open(sealedForm(v), key, fromHex(v.aad));
    ASSERT_TRUE(opened);
    EXPECT_EQ(toHex(*opened), v.plaintext);
    // The same vector under other associated data must not open.
    EXPECT_EQ(MemoryCipher::open(sealedForm(v), key, fromHex(v.aad) + "x").error(), MemoryError::unreadable());
  }
}

TEST(MemoryCipher, OpensWhatItSealedAndNeverRepeatsANonce) {
  const MemoryKey key;
  for (std::string data : {std::string(), std::string("x"), std::string(4096, '\0'), std::string(100'003, 'q')}) {
    auto first = MemoryCipher::seal(data, key, "ABC-1");
    auto second = MemoryCipher::seal(data, key, "ABC-1");
    ASSERT_TRUE(first && second);
    // The overhead is the same at any length: "x" becomes 33 bytes, and empty data still takes 32.
    EXPECT_EQ(first->size(), data.size() + 32);
    EXPECT_TRUE(first->starts_with("CWM1"));
    // Bytes 4 to 15 are the nonce. Data, key and label are equal in both calls, and GCM loses its
    // secrecy and its tag protection when a nonce is used twice under one key.
    EXPECT_NE(first->substr(4, 12), second->substr(4, 12));
    EXPECT_EQ(MemoryCipher::open(*first, key, "ABC-1"), data);
    EXPECT_EQ(MemoryCipher::open(*second, key, "ABC-1"), data);
  }
}

// Every way an object can be wrong reads as the same failure.
TEST(MemoryCipher, RefusesEveryWrongObject) {
  const MemoryKey key;
  const std::string data = "{\"id\":\"A\"}";
  const std::string sealed = *MemoryCipher::seal(data, key, "A");
  struct Row {
    const char* name;
    std::string bytes;
    std::string label;
    MemoryKey key;
  };
  // Only the last character of the mark changes, so this row differs from a good object in nothing
  // else.
  std::string otherMark = sealed;
  otherMark[3] = '2';
  // Each row spoils one thing: the label, the key, the mark or the length. The row made of 4 + 27
  // = 31 bytes is one short of the smallest possible object, which is 32 bytes with empty data.
  const std::vector<Row> rows{
      {"another item id", sealed, "B", key},
      {"label differs in case", sealed, "a", key},
      {"a check is not an item", *MemoryCipher::seal("phrase", key, "check"), "A", key},
      {"another chat name", *MemoryCipher::seal("chat", key, "chat:one"), "chat:two", key},
      {"another key", sealed, "A", MemoryKey()},
      {"another mark", otherMark, "A", key},
      {"31 bytes after the mark", std::string("CWM1") + std::string(27, '\0'), "A", key},
      {"the mark alone", "CWM1", "A", key},
      {"empty", "", "A", key},
      {"cut short", sealed.substr(0, sealed.size() - 1), "A", key},
      {"one byte too many", sealed + "x", "A", key},
  };
  for (const Row& row : rows) EXPECT_EQ(MemoryCipher::open(row.bytes, row.key, row.label).error(), MemoryError::unreadable()) << row.name;
}

TEST(MemoryCipher, AnyFlippedBitIsRefused) {
  const MemoryKey key;
  const std::string sealed = *MemoryCipher::seal("a kept note", key, "NOTE-1");
  // Walks the mark, nonce, ciphertext and tag alike: 4 + 12 + 11 + 16 = 43 bytes, so 344 damaged
  // copies.
  for (size_t i = 0; i < sealed.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = sealed;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
      ASSERT_EQ(MemoryCipher::open(damaged, key, "NOTE-1").error(), MemoryError::unreadable()) << i << ":" << bit;
    }
  }
}

// The format must be readable by any AES-GCM implementation and the reverse: an independent
// one (python3-cryptography, run as a child process) seals what we open and opens what we seal.
namespace {

struct PeerRequest {
  // Either "open" or "seal"; label and data are raw bytes here and become hex only when the
  // request line is written.
  std::string action;
  std::string label;
  std::string data;
};

// One child for a batch of requests; gives one answer line per request.
std::vector<std::string> askPeer(const MemoryKey& key, const std::vector<PeerRequest>& requests) {
  // An empty value would leave a gap between two spaces; the dash keeps four fields on every line.
  auto hexOrDash = [](std::string_view bytes) { return bytes.empty() ? std::string("-") : toHex(bytes); };
  const std::string keyHex = toHex(std::string_view(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()));
  std::string input;
  // Opening data "x" under label "A" is sent as "open", the key in hex, "41" and "78", separated
  // by spaces.
  for (const auto& r : requests) input += r.action + " " + keyHex + " " + hexOrDash(r.label) + " " + hexOrDash(r.data) + "\n";
  ChildResult result = runChild({"python3", TOVIK_GCM_PEER}, input);
  // An ASSERT cannot be used in a function that returns a value, so a failed child is only
  // recorded here; callers must check the number of answers before indexing them.
  EXPECT_EQ(result.exitCode, 0) << "python3 with python3-cryptography must be installed (scripts/install-deps)";
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by a newline counts as an answer, so a last line cut off midway is dropped and
  // shows up as a missing answer.
  for (size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(result.output.substr(start, end - start));
  return lines;
}

std::string patterned(size_t size, int seed) {
  std::string data(size, '\0');
  // Wraps modulo 256: seed 7 gives 7, 138, 13 and so on. As 131 is odd, the values run through all
  // 256 bytes before repeating, zero and non-text bytes included.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + static_cast<size_t>(seed));
  return data;
}

// Empty data, both sides of the 16-byte AES block, and one byte past 65,536.
const std::vector<size_t> kPeerSizes{0, 1, 15, 16, 17, 1000, 65'537};
const std::vector<std::string> kPeerLabels{"check", "2F1C6C52-0D6B-4F0A-9F38-1D1F6A3E0B11", "chat:2026-12-13.json"};

}  // namespace

TEST(MemoryCipherPeer, PeerOpensWhatWeSeal) {
  const MemoryKey key;
  std::vector<PeerRequest> requests;
  for (size_t size : kPeerSizes)
    for (const std::string& label : kPeerLabels)
      requests.push_back({"open", label, *MemoryCipher::seal(patterned(size, 7), key, label)});
  // The peer agrees that an object does not open under another label.
  requests.push_back({"open", "B", *MemoryCipher::seal("x", key, "A")});
  auto answers = askPeer(key, requests);
  ASSERT_EQ(answers.size(), requests.size());
  size_t i = 0;
  // Must nest the loops in the same order as the requests were built, since answers carry no size
  // or label. The extra request under the wrong label comes last.
  for (size_t size : kPeerSizes)
    for (const std::string& label : kPeerLabels) EXPECT_EQ(answers[i++], "ok " + toHex(patterned(size, 7))) << size << " " << label;
  EXPECT_EQ(answers.back(), "refused");
}

TEST(MemoryCipherPeer, WeOpenWhatThePeerSeals) {
  const MemoryKey key;
  std::vector<PeerRequest> requests;
  for (size_t size : kPeerSizes)
    for (const std::string& label : kPeerLabels) requests.push_back({"seal", label, patterned(size, 3)});
  auto answers = askPeer(key, requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    ASSERT_TRUE(answers[i].starts_with("ok ")) << answers[i];
    // Skips the three characters of "ok " to reach the hex.
    const std::string sealed = fromHex(answers[i].substr(3));
    EXPECT_EQ(sealed.size(), requests[i].data.size() + 32);
    EXPECT_EQ(MemoryCipher::open(sealed, key, requests[i].label), requests[i].data) << i;
    EXPECT_EQ(MemoryCipher::open(sealed, key, requests[i].label + "x").error(), MemoryError::unreadable());
  }
}

// A whole vault as another reader of the format sees it: the card's check, an item, a file
// body and a chat file each open in the peer under their own labels.
TEST(MemoryCipherPeer, PeerOpensTheFilesOfAVault) {
  TemporaryFolder temp;
  const MemoryKey key;
  auto vault = *tovik::MemoryVault::open(temp.path(), key);
  tovik::MemoryItem item("ITEM-7", "A", "kept", tovik::MemoryDate{}, std::nullopt, tovik::MemoryItem::Source::typed);
  ASSERT_TRUE(vault.write(item));
  auto body = *vault.writeFile("body bytes");
  ASSERT_TRUE(vault.writeChat("chat bytes", "today.json", "linux"));

  // Shows which label each kind of file is bound to: an item its id, a body the name writeFile
  // returned, a chat "chat:" and its file name. The "linux" folder is in the chat's path but not
  // in its label.
  const std::vector<PeerRequest> requests{
      {"open", "check", *vault.check()},
      {"open", "ITEM-7", readAll(temp.path() / "items" / "ITEM-7.cwm")},
      {"open", body, readAll(temp.path() / "files" / (body + ".cwf"))},
      {"open", "chat:today.json", readAll(temp.path() / "chats" / "linux" / "today.json.cwc")},
  };
  auto answers = askPeer(key, requests);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "ok " + toHex("tovik-memory-check"));
  ASSERT_TRUE(answers[1].starts_with("ok "));
  // Compared as parsed JSON, so the test does not depend on how the text is laid out.
  EXPECT_EQ(tovik::JSONValue::parse(fromHex(answers[1].substr(3))), item.toJSON());
  EXPECT_EQ(answers[2], "ok " + toHex("body bytes"));
  EXPECT_EQ(answers[3], "ok " + toHex("chat bytes"));
}

// A capture still being kept when the program quits seals on a thread nothing waits for, while
// the exit hooks run: the cipher must still work there. This hook is registered before the
// cipher's first use, so it runs after any hook the cipher library registers then.
TEST(MemoryCipherDeathTest, SealingStillWorksWhileTheProgramExits) {
  // This style runs the test binary afresh for the child. A plain fork would inherit a cipher
  // already used by earlier tests, whose hooks would then be registered before this one and run
  // after it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const MemoryKey key(MemoryKey::Bytes{});
          const auto sealed = MemoryCipher::seal("kept at exit", key, "label");
          // _Exit ends the process at once, as calling exit again from a hook is undefined. The
          // codes tell failures apart: 3 for sealing in the hook, 5 for opening or a wrong result,
          // 4 for the first use before exit.
          if (!sealed) std::_Exit(3);
          const auto opened = MemoryCipher::open(*sealed, key, "label");
          std::_Exit(opened && *opened == "kept at exit" ? 0 : 5);
        });
        if (!MemoryCipher::seal("first use", MemoryKey(MemoryKey::Bytes{}), "label")) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
