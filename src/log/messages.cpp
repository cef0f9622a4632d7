#include "log/messages.h"

#include <array>
#include <cstddef>

namespace karvelin {

namespace {

constexpr std::array kCatalogue = {
#define KARVELIN_MESSAGE_SPEC(name, number, severity, text) MessageSpec{#name, number, severity, text},
    KARVELIN_LOG_MESSAGES(KARVELIN_MESSAGE_SPEC)
#undef KARVELIN_MESSAGE_SPEC
};

}  // namespace

const MessageSpec& Describe(Msg message) { return kCatalogue[static_cast<std::size_t>(message)]; }

std::span<const MessageSpec> MessageCatalogue() { return kCatalogue; }

}  // namespace karvelin
