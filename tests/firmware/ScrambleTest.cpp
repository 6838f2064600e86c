// The record scrambling: the primitives, and the bulk key stream and record
// scrambler that the verification and the writer rely on for speed.
#include "FirmwareFixtures.h"

#include "firmware/KeyStream.h"

using namespace zudezir::firmware;

TEST(Scramble, NibbleSwap)
{
    EXPECT_EQ(swapNibbles(0x1F), 0xF1);
    EXPECT_EQ(swapNibbles(0x00), 0x00);
    EXPECT_EQ(swapNibbles(0xFF), 0xFF);
    for (int b = 0; b < 256; ++b) {
        const auto byte = std::uint8_t(b);
        EXPECT_EQ(NibbleSwapTable[byte], swapNibbles(byte)) << b;
        EXPECT_EQ(swapNibbles(swapNibbles(byte)), byte) << b;
    }
}

TEST(Scramble, ChecksumOfAllOnesPayloadIsExactSum)
{
    Record plain{};
    plain.fill(0xFF);
    plain[11] = 0x0A;
    plain[12] = 0xF5; // 2805 = 11 * 255, not reduced
    EXPECT_TRUE(checksumMatches(plain));

    const std::pair<int, int> wrong[] = {{0x00, 0xF5}, {0x0A, 0xF4}, {0x0B, 0xF5}, {0xFF, 0xFF}};
    for (const auto &[high, low] : wrong) {
        plain[11] = std::uint8_t(high);
        plain[12] = std::uint8_t(low);
        EXPECT_FALSE(checksumMatches(plain)) << high << ' ' << low;
    }

    const std::uint8_t ones[PayloadSize] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const Record made = makePlainRecord(ones, PayloadSize);
    EXPECT_EQ(made[11], 0x0A);
    EXPECT_EQ(made[12], 0xF5);
}

TEST(Scramble, OneAdvanceShiftsDownAndFeedsBack)
{
    KeyRegister key;
    key.advance();
    for (std::size_t i = 0; i + 1 < KeyRegisterSize; ++i)
        EXPECT_EQ(key[i], InitialKey[i + 1]) << i;
    EXPECT_EQ(key[22], InitialKey[1] ^ InitialKey[2]);
}

// The bulk stream must give every record exactly the register that 29
// single advances per record give, across its own chunk boundaries and
// across the point where it switches to its long-distance rule.
TEST(Scramble, KeyStreamAgreesWithRegisterOverManyRecords)
{
    KeyStream stream;
    KeyRegister reference;
    const std::size_t chunks[] = {1, 0, 2, 7, 12, 13, 1, 100, 1000, 5041, 3, 2500};
    std::size_t record = 0;
    for (const std::size_t chunk : chunks) {
        const std::uint8_t *keys = stream.nextRecords(chunk);
        for (std::size_t n = 0; n < chunk; ++n, ++record) {
            for (std::size_t i = 0; i < KeyRegisterSize; ++i)
                ASSERT_EQ(keys[n * AdvancesPerRecord + i], reference[i])
                    << "record " << record << " entry " << i;
            reference.advanceRecord();
        }
        for (std::size_t i = 0; i < KeyRegisterSize; ++i)
            ASSERT_EQ(stream.current()[i], reference[i]) << "after record " << record;
    }
}

TEST(Scramble, WriterMatchesReferenceAndDescramblesToPayload)
{
    const QByteArray payload = fixtures::payloadBytes(3000, 9);
    const QByteArray stored = scrambledRecords(payload);
    ASSERT_EQ(stored, fixtures::referenceRecords(payload));

    // And back again with the reference register: payload plus checksum.
    KeyRegister key;
    for (qsizetype n = 0; n < 3000; ++n) {
        Record record;
        std::memcpy(record.data(), stored.constData() + n * 13, 13);
        const Record plain = descramble(record, key);
        ASSERT_TRUE(checksumMatches(plain)) << n;
        ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(plain.data()), 11),
                  payload.mid(n * 11, 11))
            << n;
        key.advanceRecord();
    }
}

TEST(Scramble, PartialLastRecordIsFilledWithZeros)
{
    const QByteArray payload("\x01\x02\x03", 3);
    EXPECT_EQ(scrambledRecords(payload), fixtures::referenceRecords(payload));
    EXPECT_EQ(scrambledRecords(payload), scrambledRecords(payload + QByteArray(8, '\0')));
    EXPECT_TRUE(scrambledRecords(QByteArray()).isEmpty());
}
