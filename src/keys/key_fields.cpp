#include "keys/key_fields.h"

#include <cstring>

namespace karvelin {

bool NameFieldHolds(std::span<const std::uint8_t> field, std::string_view name) {
  if (name.size() > field.size()) return false;
  if (std::memcmp(field.data(), name.data(), name.size()) != 0) return false;
  return name.size() == field.size() || field[name.size()] == 0 || field[name.size()] == ' ';
}

std::string_view NameFieldText(std::span<const std::uint8_t> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0 && field[length] != ' ') ++length;
  return std::string_view(reinterpret_cast<const char*>(field.data()), length);
}

bool FitsNameField(std::string_view name, std::size_t fieldSize) {
  return name.size() <= fieldSize && name.find('\0') == std::string_view::npos &&
         name.find(' ') == std::string_view::npos;
}

void WriteNameField(ByteWriter& writer, std::string_view name, std::size_t fieldSize) {
  writer.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  writer.WriteZeros(fieldSize - name.size());
}

}  // namespace karvelin
