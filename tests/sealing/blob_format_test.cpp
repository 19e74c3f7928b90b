// The stored blob format: blobs sealed by an earlier build still open, and
// the header written for their description is theirs byte for byte.
#include "platform/linux/sealed_blob.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The key these blobs were sealed under: 0x20, 0x21, ... 0x3f.
Bytes StoredKey()
{
    Bytes key(MachineKeyBytes);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0x20 + i);
    return key;
}

struct StoredBlob {
    const char* name;
    Bytes blob;
    Bytes plain;
    std::u16string description;
};

const StoredBlob StoredBlobs[] = {
    {"the bridge's description",
     {0x4f, 0x52, 0x4e, 0x01, 0x08, 0x00, 0x00, 0x00, 0x57, 0x00, 0x32, 0x00, 0x4b, 0x00, 0x44, 0x00,
      0x75, 0x00, 0x6d, 0x00, 0x6d, 0x00, 0x79, 0x00, 0x1c, 0x63, 0x3c, 0xb6, 0xfe, 0x70, 0x7a, 0x7e,
      0xfe, 0x44, 0xa7, 0x7b, 0xa7, 0x2c, 0xeb, 0xd5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xb1, 0x1b, 0x3b, 0x6e, 0xf9, 0x4c, 0x7b, 0xe2, 0xdc, 0xf4, 0x8e, 0x49, 0x05, 0x50, 0xee, 0x3b,
      0x78, 0xf9, 0xa6, 0x54, 0x76, 0xfb, 0xf6},
     {'s', 'e', 'c', 'r', 'e', 't', 0},
     u"W2KDummy"},
    {"units beyond one byte and a surrogate pair, nothing sealed",
     {0x4f, 0x52, 0x4e, 0x01, 0x03, 0x00, 0x00, 0x00, 0xe9, 0x00, 0x3d, 0xd8, 0x00, 0xde, 0x05, 0xdb,
      0x82, 0x13, 0x75, 0x6e, 0x2c, 0x2e, 0xb9, 0x76, 0x5b, 0xe6, 0x28, 0x1f, 0xe1, 0x8d, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x0f, 0x14, 0x6b, 0xca, 0x91, 0x97, 0x5c, 0x94, 0x2c,
      0x2c, 0xeb, 0x6d, 0x28, 0x61, 0x0f},
     {},
     u"\u00e9\U0001F600"},
};

} // namespace

using BlobFormatTest = KeyFolderTest;

TEST_F(BlobFormatTest, StoredBlobsOpenAndTheirHeaderIsWrittenAgain)
{
    Folder("machine");
    WriteFile(KeyPath("machine"), StoredKey(), PrivateMode);
    for (const StoredBlob& row : StoredBlobs) {
        SCOPED_TRACE(row.name);
        const Opened opened = Open(row.blob);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.plain, row.plain);
        EXPECT_EQ(opened.description, row.description);

        const auto units = static_cast<std::uint32_t>(row.description.size());
        SealedBlobParts parts;
        ASSERT_TRUE(ParseSealedBlob(row.blob.data(), row.blob.size(), &parts));
        EXPECT_EQ(parts.units, units);
        EXPECT_EQ(parts.sealedBytes, row.plain.size() + SealedBlobMacBytes);
        Bytes header(SealedBlobHeaderBytesFor(units));
        WriteSealedBlobHeader(header.data(), row.description.data(), units);
        EXPECT_EQ(header, Bytes(row.blob.begin(), row.blob.begin() + static_cast<long>(header.size())));
    }
}
