#pragma once
// ZIP archives built by tests: members with their bytes and, as a QL's archiver writes it, the
// QDOS header in the member's extra field (ID $FB4A).
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filesys/archive/zip_drive.h"
#include "support/byte_order.h"

namespace tarvel::test {

// Which layout of the QDOS extra field a member carries.
enum class QdosField { kNone, kShort, kLong };

struct Member {
  std::string name;
  std::string bytes;
  QdosField field = QdosField::kNone;
  uint8_t type = 0;
  uint32_t dataSpace = 0;
};

// The extra field as a QL's archiver writes it: signature, then a 64-byte QDOS header.
inline std::vector<uint8_t> QdosExtraField(const Member& member) {
  const size_t offset = member.field == QdosField::kLong ? 8 : 4;
  std::vector<uint8_t> field(offset + 64, 0);
  const std::string signature = member.field == QdosField::kLong ? "QDOS02" : "QZHD";
  std::copy(signature.begin(), signature.end(), field.begin());
  uint8_t* header = field.data() + offset;
  StoreBig32(header, static_cast<uint32_t>(member.bytes.size()));
  header[5] = member.type;
  StoreBig32(header + 6, member.dataSpace);
  return field;
}

inline void WriteArchive(const std::string& path, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Member& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    const zip_int64_t index = member.name.ends_with('/') ? zip_dir_add(archive, member.name.c_str(), 0)
                                                          : zip_file_add(archive, member.name.c_str(), source, 0);
    if (member.name.ends_with('/')) zip_source_free(source);
    ASSERT_GE(index, 0) << member.name;
    if (member.field != QdosField::kNone) {
      const std::vector<uint8_t> field = QdosExtraField(member);
      ASSERT_EQ(zip_file_extra_field_set(archive, static_cast<zip_uint64_t>(index), kZipQdosExtraFieldId,
                                         ZIP_EXTRA_FIELD_NEW, field.data(), static_cast<zip_uint16_t>(field.size()),
                                         ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
                0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);  // compresses while the members' bytes are still alive
}

}  // namespace tarvel::test
