#include "support/der.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "base/bytes.h"

namespace karvelin::test {

namespace {

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kSequence = 0x30;

// rsaEncryption, 1.2.840.113549.1.1.1, as its DER contents.
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

std::string HexByte(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

// One element of type `tag`: its contents, after the tag and the length.
bool ReadElement(ByteReader& reader, std::uint8_t tag, const std::string& what, std::span<const std::uint8_t>* contents,
                 std::string* error) {
  std::uint8_t found = 0;
  if (!reader.ReadU8(&found)) return Fail(error, what + ": missing, the data ends before it");
  if (found != tag) return Fail(error, what + ": tag " + HexByte(found) + " where " + HexByte(tag) + " belongs");
  std::uint8_t first = 0;
  if (!reader.ReadU8(&first)) return Fail(error, what + ": the data ends before its length");
  std::size_t length = first;
  if ((first & 0x80) != 0) {
    // The long form: the low bits count the length bytes that follow. Keys need at most two.
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 2) return Fail(error, what + ": length form " + HexByte(first) + " not taken");
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t byte = 0;
      if (!reader.ReadU8(&byte)) return Fail(error, what + ": the data ends inside its length");
      length = (length << 8) | byte;
    }
    if (length < 0x80 || (count == 2 && length < 0x100)) {
      return Fail(error, what + ": length " + std::to_string(length) + " not in its shortest form");
    }
  }
  if (!reader.ReadView(length, contents)) {
    return Fail(error, what + ": " + std::to_string(length) + " bytes long, but only " +
                           std::to_string(reader.remaining()) + " follow");
  }
  return true;
}

bool AtEnd(const ByteReader& reader, const std::string& what, std::string* error) {
  if (reader.remaining() == 0) return true;
  return Fail(error, what + ": " + std::to_string(reader.remaining()) + " bytes more than it holds");
}

// A non-negative INTEGER, right-aligned in `field` behind zero bytes.
template <std::size_t N>
bool ReadNumber(ByteReader& reader, const std::string& what, std::array<std::uint8_t, N>* field, std::string* error) {
  std::span<const std::uint8_t> contents;
  if (!ReadElement(reader, kInteger, what, &contents, error)) return false;
  ByteReader number(contents);
  std::uint8_t lead = 0;
  if (!number.ReadU8(&lead)) return Fail(error, what + ": an INTEGER without contents");
  if ((lead & 0x80) != 0) return Fail(error, what + ": negative");
  std::span<const std::uint8_t> magnitude = contents;
  if (lead == 0 && number.remaining() > 0) {
    // A zero lead byte is there only to keep the next byte's top bit from reading as a sign.
    (void)number.ReadView(number.remaining(), &magnitude);
    if ((magnitude.front() & 0x80) == 0) return Fail(error, what + ": not in its shortest form");
  }
  if (magnitude.size() > N) {
    return Fail(error, what + ": " + std::to_string(magnitude.size()) + " bytes, more than its " + std::to_string(N) +
                           "-byte field");
  }
  std::array<std::uint8_t, N> aligned{};
  ByteWriter writer(aligned);
  writer.WriteZeros(N - magnitude.size());
  writer.WriteBytes(magnitude);
  if (!writer.ok()) return Fail(error, what + ": does not fit its field");
  *field = aligned;
  return true;
}

// An INTEGER of one byte below 128, as versions are.
bool ReadVersion(ByteReader& reader, const std::string& what, int* version, std::string* error) {
  std::array<std::uint8_t, 1> value{};
  if (!ReadNumber(reader, what, &value, error)) return false;
  *version = value[0];
  return true;
}

// The AlgorithmIdentifier of an RSA key: rsaEncryption with NULL parameters.
bool ReadRsaAlgorithm(ByteReader& reader, const std::string& what, std::string* error) {
  std::span<const std::uint8_t> contents;
  if (!ReadElement(reader, kSequence, what, &contents, error)) return false;
  ByteReader fields(contents);
  std::span<const std::uint8_t> oid;
  std::span<const std::uint8_t> parameters;
  if (!ReadElement(fields, kObjectIdentifier, what + " algorithm", &oid, error)) return false;
  if (!std::equal(oid.begin(), oid.end(), kRsaEncryption.begin(), kRsaEncryption.end())) {
    return Fail(error, what + ": not rsaEncryption, so not an RSA key");
  }
  if (!ReadElement(fields, kNull, what + " parameters", &parameters, error)) return false;
  if (!parameters.empty()) return Fail(error, what + " parameters: a NULL with contents");
  return AtEnd(fields, what, error);
}

// The SEQUENCE that must fill `der` entirely, as a reader over its contents.
bool ReadOuterSequence(std::span<const std::uint8_t> der, const std::string& what, ByteReader* fields,
                       std::string* error) {
  ByteReader reader(der);
  std::span<const std::uint8_t> contents;
  if (!ReadElement(reader, kSequence, what, &contents, error) || !AtEnd(reader, what, error)) return false;
  *fields = ByteReader(contents);
  return true;
}

template <std::size_t N>
std::uint16_t BitLength(const std::array<std::uint8_t, N>& number) {
  for (std::size_t i = 0; i < N; ++i) {
    if (number[i] != 0) {
      return static_cast<std::uint16_t>((N - i - 1) * 8 +
                                        static_cast<std::size_t>(std::bit_width(unsigned{number[i]})));
    }
  }
  return 0;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::vector<std::uint8_t> decoded;
  std::uint32_t group = 0;  // the 6-bit values of the current group of four characters
  int count = 0;
  int padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (++padding > 2) return Fail(error, "base64: more than two '=' at its end");
      continue;
    }
    if (padding > 0) return Fail(error, "base64: goes on after its '=' padding");
    const int value = Base64Value(c);
    if (value < 0) return Fail(error, std::string("base64: '") + c + "' is not a base64 character");
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      decoded.push_back(static_cast<std::uint8_t>(group >> 16));
      decoded.push_back(static_cast<std::uint8_t>(group >> 8));
      decoded.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // The padding completes the last group: two characters and "==" hold one byte, three and "=" two.
  if (padding > 0 && count + padding != 4) return Fail(error, "base64: padding that does not end a group of four");
  if (padding == 0 && count != 0) return Fail(error, "base64: ends inside a group of four characters");
  if (count == 2) decoded.push_back(static_cast<std::uint8_t>(group >> 4));
  if (count == 3) {
    decoded.push_back(static_cast<std::uint8_t>(group >> 10));
    decoded.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  if (decoded.empty()) return Fail(error, "base64: no bytes");
  *bytes = std::move(decoded);
  return true;
}

}  // namespace

bool DecodePem(std::string_view text, std::string_view label, std::vector<std::uint8_t>* der, std::string* error) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return Fail(error, "no " + begin + " line");
  const std::size_t body = start + begin.size();
  const std::size_t stop = text.find(end, body);
  if (stop == std::string_view::npos) return Fail(error, "no " + end + " line after " + begin);
  return DecodeBase64(text.substr(body, stop - body), der, error);
}

bool ReadRsaPrivateKeyInfo(std::span<const std::uint8_t> der, RsaPrivateKeyRecord* record, std::string* error) {
  ByteReader info(der);
  if (!ReadOuterSequence(der, "PrivateKeyInfo", &info, error)) return false;
  int version = 0;
  if (!ReadVersion(info, "PrivateKeyInfo version", &version, error)) return false;
  if (version != 0) return Fail(error, "PrivateKeyInfo version " + std::to_string(version) + ", where 0 belongs");
  std::span<const std::uint8_t> privateKey;
  if (!ReadRsaAlgorithm(info, "PrivateKeyInfo privateKeyAlgorithm", error) ||
      !ReadElement(info, kOctetString, "PrivateKeyInfo privateKey", &privateKey, error) ||
      !AtEnd(info, "PrivateKeyInfo (attributes are not taken)", error)) {
    return false;
  }

  ByteReader fields(privateKey);
  if (!ReadOuterSequence(privateKey, "RSAPrivateKey", &fields, error)) return false;
  if (!ReadVersion(fields, "RSAPrivateKey version", &version, error)) return false;
  if (version != 0) {
    return Fail(error, "RSAPrivateKey version " + std::to_string(version) + ": a key of more than two primes");
  }
  RsaPrivateKeyRecord made;
  const bool read = ReadNumber(fields, "RSAPrivateKey modulus", &made.modulus, error) &&
                    ReadNumber(fields, "RSAPrivateKey publicExponent", &made.publicExponent, error) &&
                    ReadNumber(fields, "RSAPrivateKey privateExponent", &made.privateExponent, error) &&
                    ReadNumber(fields, "RSAPrivateKey prime1", &made.prime1, error) &&
                    ReadNumber(fields, "RSAPrivateKey prime2", &made.prime2, error) &&
                    ReadNumber(fields, "RSAPrivateKey exponent1", &made.exponent1, error) &&
                    ReadNumber(fields, "RSAPrivateKey exponent2", &made.exponent2, error) &&
                    ReadNumber(fields, "RSAPrivateKey coefficient", &made.coefficient, error) &&
                    AtEnd(fields, "RSAPrivateKey", error);
  if (!read) return false;
  made.modulusBits = BitLength(made.modulus);
  if (made.modulusBits == 0) return Fail(error, "RSAPrivateKey modulus: zero");
  *record = made;
  return true;
}

bool ReadRsaPublicKeyInfo(std::span<const std::uint8_t> der, RsaPublicKeyRecord* record, std::string* error) {
  ByteReader info(der);
  if (!ReadOuterSequence(der, "SubjectPublicKeyInfo", &info, error)) return false;
  std::span<const std::uint8_t> bits;
  if (!ReadRsaAlgorithm(info, "SubjectPublicKeyInfo algorithm", error) ||
      !ReadElement(info, kBitString, "SubjectPublicKeyInfo subjectPublicKey", &bits, error) ||
      !AtEnd(info, "SubjectPublicKeyInfo", error)) {
    return false;
  }
  // A BIT STRING's first byte counts the unused bits at its end; a DER key has none.
  ByteReader key(bits);
  std::uint8_t unused = 0;
  if (!key.ReadU8(&unused) || unused != 0) {
    return Fail(error, "SubjectPublicKeyInfo subjectPublicKey: not whole bytes");
  }
  std::span<const std::uint8_t> rsaKey;
  (void)key.ReadView(key.remaining(), &rsaKey);

  ByteReader fields(rsaKey);
  if (!ReadOuterSequence(rsaKey, "RSAPublicKey", &fields, error)) return false;
  RsaPublicKeyRecord made;
  const bool read = ReadNumber(fields, "RSAPublicKey modulus", &made.modulus, error) &&
                    ReadNumber(fields, "RSAPublicKey publicExponent", &made.publicExponent, error) &&
                    AtEnd(fields, "RSAPublicKey", error);
  if (!read) return false;
  made.modulusBits = BitLength(made.modulus);
  if (made.modulusBits == 0) return Fail(error, "RSAPublicKey modulus: zero");
  *record = made;
  return true;
}

}  // namespace karvelin::test
