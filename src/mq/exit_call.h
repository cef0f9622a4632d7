// Reading the fields of MQ's structures as the handlers need them.
#pragma once

#include <cstddef>
#include <string>

#include "mq/mq.h"

namespace karvelin {

// Copies a blank-padded field of the channel definition: empty when the field starts with a
// blank; otherwise at most `maxChars` characters, stopping before the first blank or NUL.
// `destination` must hold `maxChars` + 1 bytes.
void CopyBlankTrimmed(char* destination, const char* source, std::size_t maxChars);

// The channel name of a definition, cut before its first blank: the name its keys are kept under.
std::string ChannelNameOf(const MQCD& definition);

}  // namespace karvelin
