#include "support/profile2_end.h"

#include <algorithm>
#include <cstring>

#include "agent/channel_definition.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "exit/channel_exit.h"
#include "keys/profile2_keys.h"

namespace karvelin::test {

namespace {

int WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return status::kNoData;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? status::kOk : status::kNoData;
}

void FillBlanks(MQCHAR* field, std::size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

int WriteProfile2EndKeys(const std::filesystem::path& folder, const Profile2Pairing& pairing) {
  Profile2Bytes authority{};
  Profile2Bytes partnerPublic{};
  if (const int made = Ed25519PublicFromPrivate(pairing.authoritySeed, authority); made != status::kOk) return made;
  if (const int made = X25519PublicFromPrivate(pairing.partnerKey, partnerPublic); made != status::kOk) return made;
  std::array<std::uint8_t, kProfile2KeyFileMaxSize> keyFile{};
  std::size_t length = 0;
  if (const int built =
          BuildProfile2KeyFile(pairing.libraryQueueManager, pairing.libraryKey, authority, keyFile, &length);
      built != status::kOk) {
    return built;
  }
  Profile2PartnerRecord record;
  if (const int signed_ = SignProfile2Record(pairing.channel, pairing.partnerQueueManager, partnerPublic,
                                             pairing.authoritySeed, &record);
      signed_ != status::kOk) {
    return signed_;
  }
  std::vector<std::uint8_t> partnerFile;
  if (const int built = BuildProfile2PartnerFile(std::span(&record, 1), &partnerFile); built != status::kOk)
    return built;
  if (const int written =
          WriteFile(folder / (pairing.libraryQueueManager + kProfile2KeyFileSuffix), std::span(keyFile).first(length));
      written != status::kOk) {
    return written;
  }
  return WriteFile(folder / (pairing.libraryQueueManager + kProfile2PartnerFileSuffix), partnerFile);
}

MQCD Profile2Definition(const Profile2Pairing& pairing, const std::string& securityUserData) {
  agent::ChannelSettings settings =
      agent::ChannelOfType(pairing.libraryType, pairing.channel, pairing.libraryQueueManager);
  settings.securityExit = settings.sendExit = settings.receiveExit = "libkarvelin.so(ChannelExit)";
  settings.securityUserData = securityUserData;
  return agent::MakeChannelDefinition(settings);
}

Profile2Exit::Profile2Exit(MQLONG exitId, const std::string& partnerQueueManager, MQLONG maxSegmentLength)
    : partner(partnerQueueManager) {
  std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
  parms.Version = MQCXP_VERSION_9;
  parms.ExitId = exitId;
  parms.MaxSegmentLength = maxSegmentLength;
  parms.ExitNumber = 1;
  std::memset(parms.ExitData, ' ', sizeof parms.ExitData);
}

MQLONG Profile2Exit::Call(MQCD& definition, MQLONG reason, std::uint8_t* data, MQLONG length, MQLONG agentBufferLength,
                          std::vector<std::uint8_t>* out) {
  parms.ExitReason = reason;
  parms.ExitResponse2 = MQXR2_USE_AGENT_BUFFER;
  parms.Feedback = 0;
  FillBlanks(parms.PartnerName, sizeof parms.PartnerName, reason == MQXR_INIT ? std::string() : partner);
  dataLength = length;
  MQLONG agentLength = std::max(agentBufferLength, length);
  karvelin::ChannelExit(&parms, &definition, &dataLength, &agentLength, data, &exitBufferLength, &exitBuffer);
  if (out != nullptr) {
    const auto* from =
        (parms.ExitResponse2 & MQXR2_USE_EXIT_BUFFER) != 0 ? static_cast<const std::uint8_t*>(exitBuffer) : data;
    const auto count = static_cast<std::size_t>(std::max<MQLONG>(dataLength, 0));
    if (from != nullptr) {
      out->assign(from, from + count);
    } else {
      out->clear();
    }
  }
  return parms.ExitResponse;
}

int Profile2CorePartner::Start(const Profile2Pairing& pairing, bool initiator) {
  noise::KeyPair own;
  if (const int made = noise::MakeKeyPair(pairing.partnerKey, &own); made != status::kOk) return made;
  Profile2Bytes libraryPublic{};
  if (const int made = X25519PublicFromPrivate(pairing.libraryKey, libraryPublic); made != status::kOk) return made;
  const Profile2Names names{pairing.channel, initiator ? pairing.partnerQueueManager : pairing.libraryQueueManager,
                            initiator ? pairing.libraryQueueManager : pairing.partnerQueueManager};
  return handshake.Start(initiator ? noise::Role::kInitiator : noise::Role::kResponder, own, libraryPublic, names,
                         pairing.partnerType);
}

bool RunProfile2Handshake(const Profile2Pairing& pairing, MQCD& definition, Profile2Exit& security,
                          Profile2CorePartner& partner) {
  if (security.Call(definition, MQXR_INIT) != MQXCC_OK) return false;
  std::vector<std::uint8_t> message(kProfile2MessageSize);
  std::uint32_t refusal = 0;
  if (pairing.libraryType == MQCHT_SENDER) {
    if (partner.Start(pairing, true) != status::kOk || partner.handshake.Write(message) != status::kOk) return false;
    std::vector<std::uint8_t> answer;
    if (security.Call(definition, MQXR_SEC_MSG, message.data(), static_cast<MQLONG>(message.size()), 0, &answer) !=
        MQXCC_SEND_SEC_MSG) {
      return false;
    }
    return partner.handshake.Read(answer.data(), answer.size(), &refusal) == status::kOk &&
           partner.handshake.Finish(&partner.send, &partner.receive) == status::kOk;
  }
  std::vector<std::uint8_t> first;
  if (security.Call(definition, MQXR_INIT_SEC, nullptr, 0, 0, &first) != MQXCC_SEND_AND_REQUEST_SEC_MSG ||
      partner.Start(pairing, false) != status::kOk ||
      partner.handshake.Read(first.data(), first.size(), &refusal) != status::kOk ||
      partner.handshake.Write(message) != status::kOk ||
      partner.handshake.Finish(&partner.send, &partner.receive) != status::kOk) {
    return false;
  }
  return security.Call(definition, MQXR_SEC_MSG, message.data(), static_cast<MQLONG>(message.size())) == MQXCC_OK;
}

}  // namespace karvelin::test
