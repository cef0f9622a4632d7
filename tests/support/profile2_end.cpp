#include "support/profile2_end.h"

#include <algorithm>
#include <cstring>

#include "agent/channel_definition.h"
#include "base/exit_state.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "keys/profile2_keys.h"

namespace karvelin::test {

namespace {

int WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return status::kNoData;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? status::kOk : status::kNoData;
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

Profile2Pairing ToQm2Pairing() {
  Profile2Pairing pairing;
  pairing.channel = "TO.QM2";
  pairing.libraryQueueManager = "QM1";
  pairing.partnerQueueManager = "QM2";
  pairing.libraryKey.fill(0x41);
  pairing.partnerKey.fill(0x42);
  pairing.authoritySeed.fill(0x43);
  return pairing;
}

MQCD Profile2Definition(const Profile2Pairing& pairing, const std::string& securityUserData) {
  agent::ChannelSettings settings =
      agent::ChannelOfType(pairing.libraryType, pairing.channel, pairing.libraryQueueManager);
  settings.securityExit = settings.sendExit = settings.receiveExit = "libkarvelin.so(ChannelExit)";
  settings.securityUserData = securityUserData;
  return agent::MakeChannelDefinition(settings);
}

int StartProfile2LibraryEnd(Profile2Pairing* pairing, const std::string& securityUserData) {
  {
    MQCD first = Profile2Definition(*pairing, securityUserData);
    LibraryExit(MQXT_CHANNEL_SEND_EXIT, &first, "").Call(MQXR_MSG);
  }
  pairing->libraryQueueManager = GetExitState().queueManagerName;
  return WriteProfile2EndKeys(GetExitState().keyDirectory, *pairing);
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

bool RunProfile2Handshake(const Profile2Pairing& pairing, agent::ExitInstance& security, Profile2CorePartner& partner) {
  if (security.Call(MQXR_INIT).exitResponse != MQXCC_OK) return false;
  std::vector<std::uint8_t> message(kProfile2MessageSize);
  std::uint32_t refusal = 0;
  if (pairing.libraryType == MQCHT_SENDER) {
    if (partner.Start(pairing, true) != status::kOk || partner.handshake.Write(message) != status::kOk) return false;
    const agent::CallResult answer = security.Call(MQXR_SEC_MSG, message);
    return answer.exitResponse == MQXCC_SEND_SEC_MSG &&
           partner.handshake.Read(answer.data.data(), answer.data.size(), &refusal) == status::kOk &&
           partner.handshake.Finish(&partner.send, &partner.receive) == status::kOk;
  }
  const agent::CallResult first = security.Call(MQXR_INIT_SEC);
  if (first.exitResponse != MQXCC_SEND_AND_REQUEST_SEC_MSG || partner.Start(pairing, false) != status::kOk ||
      partner.handshake.Read(first.data.data(), first.data.size(), &refusal) != status::kOk ||
      partner.handshake.Write(message) != status::kOk ||
      partner.handshake.Finish(&partner.send, &partner.receive) != status::kOk) {
    return false;
  }
  return security.Call(MQXR_SEC_MSG, message).exitResponse == MQXCC_OK;
}

Profile2LibraryChannel::Profile2LibraryChannel(const Profile2Pairing& pairing)
    : pairing(pairing),
      definition(Profile2Definition(pairing)),
      security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager),
      send(MQXT_CHANNEL_SEND_EXIT, &definition, pairing.partnerQueueManager),
      receive(MQXT_CHANNEL_RCV_EXIT, &definition, pairing.partnerQueueManager) {}

bool Profile2LibraryChannel::Start() {
  return RunProfile2Handshake(pairing, security, partner) && send.Call(MQXR_INIT).exitResponse == MQXCC_OK &&
         receive.Call(MQXR_INIT).exitResponse == MQXCC_OK;
}

MQLONG Profile2LibraryChannel::Seal(std::size_t length) {
  send.SetAgentBufferLength(static_cast<MQLONG>(length + kProfile2SealSize));
  return send.Call(MQXR_XMIT, std::vector<std::uint8_t>(length, 0x51)).exitResponse;
}

std::vector<std::uint8_t> Profile2LibraryChannel::SealedByPartner(std::size_t length) {
  std::vector<std::uint8_t> sealed(length + kProfile2SealSize);
  Profile2SegmentResult result;
  if (SealProfile2Segment(&partner.send, std::vector<std::uint8_t>(length, 0x52), sealed, &result) != status::kOk) {
    sealed.clear();
  }
  return sealed;
}

MQLONG Profile2LibraryChannel::Open(const std::vector<std::uint8_t>& sealed) {
  receive.SetAgentBufferLength(static_cast<MQLONG>(sealed.size()));
  return receive.Call(MQXR_XMIT, sealed).exitResponse;
}

}  // namespace karvelin::test
