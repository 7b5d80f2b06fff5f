// The camera's handshake values and the functions around them, in one place
// for the library (host side) and the simulated camera (device side). A
// change here changes what a camera must answer: the tests pin fixed
// challenge/answer vectors for both methods and both key sets.
#pragma once

#include <cstdint>
#include <cstring>

namespace lmcam {

// Bytes 14 and 15 of every vendor command block.
inline constexpr uint8_t kVendorSignature[2] = {0x4C, 0x9D};

inline constexpr uint8_t kOpVendor = 0xF0;       // byte 0 of vendor commands
inline constexpr uint8_t kSubDateTime = 0xFF;    // byte 1 of the date-and-time command
inline constexpr uint8_t kCodeDateTime = 0x01;   // byte 2 of the date-and-time command
inline constexpr uint8_t kSubChallenge = 0xF0;   // byte 1 of both challenge commands
inline constexpr uint8_t kOpKeySet0 = 0xFF;      // byte 0 of the key command, key set 0
inline constexpr uint8_t kOpKeySet1 = 0xF0;      // byte 0 of the key command, key set 1
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kInquiryLength = 50;    // allocation length the host asks for
inline constexpr uint32_t kTimeoutSeconds = 10;

// INQUIRY bytes 36 to 43 in product and internal mode.
inline constexpr char kIdProduct[9] = "LM-PROD.";
inline constexpr char kIdInternal[9] = "LM-TOOLS";
inline constexpr int kIdOffset = 36;

// Checksum challenge: the answer is the 16-bit sum of the seven challenge
// bytes exclusive-or this mask, high byte first.
inline constexpr uint16_t kChecksumMask = 0x5A3C;

inline uint16_t ChecksumAnswer(const uint8_t abyChallenge[7])
{
    uint16_t wSum = 0;
    for (int i = 0; i < 7; ++i) wSum = static_cast<uint16_t>(wSum + abyChallenge[i]);
    return static_cast<uint16_t>(wSum ^ kChecksumMask);
}

// Key-table challenge.
inline constexpr uint32_t kSeedMixer = 0x2F6B1D93;
inline constexpr int kKeyRows = 12;
inline constexpr int kKeyRowSize = 16;
inline constexpr int kKeyTableSize = 300;

inline constexpr uint8_t kKeySets[2][kKeyRows][kKeyRowSize] = {
    {
        {0xC9, 0xCD, 0xC8, 0x6B, 0x36, 0xF9, 0x13, 0xFE, 0x5D, 0x84, 0x90, 0x0D, 0x25, 0x00, 0xE5, 0x5F},
        {0x3C, 0x16, 0xD6, 0xA0, 0x38, 0x93, 0x64, 0xA1, 0x05, 0xF8, 0x9C, 0xBD, 0x88, 0xA5, 0x15, 0x5C},
        {0xF4, 0x54, 0xCF, 0x81, 0x6D, 0x6B, 0xFB, 0x14, 0x4E, 0x7A, 0xE1, 0x42, 0x81, 0x81, 0x42, 0x32},
        {0x0D, 0xF1, 0xE0, 0x08, 0x60, 0xA0, 0x0D, 0x72, 0x4E, 0x10, 0x86, 0x86, 0x62, 0x92, 0x26, 0x3F},
        {0xE5, 0x5A, 0x36, 0x67, 0xB7, 0xB2, 0xD6, 0x62, 0x97, 0x70, 0xCA, 0x6D, 0x9F, 0x4E, 0x36, 0x4A},
        {0x45, 0xE3, 0x46, 0x10, 0x44, 0xA1, 0x58, 0xB7, 0xE3, 0x7C, 0x5A, 0x8B, 0x94, 0xD7, 0x95, 0xB7},
        {0x60, 0x26, 0x65, 0xC0, 0xED, 0x52, 0x68, 0x48, 0x66, 0x25, 0x3A, 0x00, 0xD1, 0x22, 0x2A, 0x53},
        {0x07, 0xF0, 0xD2, 0x38, 0xED, 0x77, 0x27, 0x98, 0x18, 0x38, 0x40, 0xC1, 0x30, 0xC9, 0x55, 0xA4},
        {0x3D, 0x67, 0xFA, 0x0A, 0x82, 0x27, 0xC3, 0x92, 0x60, 0xD8, 0xDD, 0xD9, 0x58, 0x14, 0x14, 0x4A},
        {0x16, 0x47, 0x0F, 0x63, 0xA3, 0x3F, 0x28, 0xE3, 0x80, 0xF6, 0x47, 0x56, 0x4D, 0xC7, 0x53, 0xB2},
        {0xD0, 0xDA, 0x7E, 0x66, 0x90, 0x63, 0x77, 0x57, 0xA6, 0xDE, 0x5F, 0x01, 0xE8, 0xD3, 0x9E, 0x9D},
        {0x27, 0x65, 0x9E, 0x36, 0x49, 0x83, 0x94, 0xDF, 0x54, 0xAC, 0x1C, 0x60, 0x4B, 0x5B, 0xD3, 0x2B},
    },
    {
        {0xF3, 0xA1, 0xA4, 0xED, 0xE2, 0x4F, 0x61, 0x6F, 0xDF, 0x97, 0x5E, 0xC8, 0x98, 0x65, 0xD9, 0x11},
        {0x04, 0x16, 0x90, 0x3C, 0xBC, 0x4F, 0x8E, 0xAC, 0xFC, 0x96, 0x83, 0x87, 0x89, 0x08, 0xC2, 0xE9},
        {0x58, 0xA7, 0xC9, 0x08, 0x5F, 0x2C, 0x13, 0x73, 0x6F, 0x93, 0xC2, 0xC5, 0x12, 0x59, 0x5D, 0xC4},
        {0xE1, 0x6D, 0x80, 0x3A, 0xDE, 0x94, 0xD2, 0xFE, 0xF2, 0x19, 0x62, 0x16, 0xBD, 0xF1, 0x86, 0xBC},
        {0x63, 0x4C, 0x9E, 0x27, 0x79, 0x83, 0xCE, 0xBE, 0xCA, 0x54, 0x7E, 0xE3, 0x52, 0x94, 0xAA, 0x29},
        {0x75, 0x82, 0xFC, 0x3B, 0x8D, 0xC9, 0x40, 0x1A, 0x7C, 0xD2, 0xE0, 0x0F, 0x68, 0x22, 0x5A, 0x38},
        {0x95, 0xAB, 0xEC, 0xD3, 0x43, 0x6E, 0xA5, 0x87, 0x80, 0xBA, 0x3B, 0xA8, 0x82, 0xDD, 0x29, 0x22},
        {0xEB, 0xD3, 0xA2, 0x9B, 0x0E, 0x97, 0xEE, 0x80, 0x01, 0x44, 0xFD, 0x1C, 0x10, 0x55, 0x8F, 0xF4},
        {0x06, 0x98, 0xA5, 0x93, 0x81, 0xF8, 0x65, 0x93, 0xA5, 0xAF, 0xA7, 0xBC, 0x8F, 0x68, 0x09, 0xA8},
        {0xC4, 0x66, 0x5D, 0x79, 0x29, 0x17, 0x66, 0x59, 0x32, 0x92, 0x8D, 0x20, 0x01, 0x63, 0x21, 0xFE},
        {0x6F, 0x2B, 0x7F, 0xDC, 0x49, 0x9C, 0x0B, 0xCD, 0x6E, 0x35, 0x2E, 0x00, 0x3E, 0x27, 0x20, 0xB5},
        {0x8B, 0xCD, 0x43, 0x07, 0x54, 0x9F, 0x4C, 0x49, 0xA4, 0xB9, 0xEF, 0x28, 0x7C, 0x28, 0xCD, 0x54},
    },
};

// The thirteen rows (one of them twice) that open the working table.
inline constexpr int kAssemblyOrder[13] = {3, 7, 0, 11, 5, 9, 1, 4, 10, 2, 8, 6, 3};

// Key set 1 selects the second set; any other value the first.
inline int KeySetIndex(int32_t i32KeySet) { return i32KeySet == 1 ? 1 : 0; }

// The 300-byte working table: the thirteen rows in assembly order (208
// bytes), then 92 bytes each folded from two earlier ones.
inline void BuildKeyTable(int32_t i32KeySet, uint8_t abyKeyTable[kKeyTableSize])
{
    const auto& set = kKeySets[KeySetIndex(i32KeySet)];
    int n = 0;
    for (int row : kAssemblyOrder)
        for (int i = 0; i < kKeyRowSize; ++i) abyKeyTable[n++] = set[row][i];
    for (; n < kKeyTableSize; ++n)
        abyKeyTable[n] = static_cast<uint8_t>(abyKeyTable[n - 208] ^ ((abyKeyTable[n - 97] << 1) | (abyKeyTable[n - 97] >> 7)));
}

// The fixed 8-bit relation between the lowest bytes of the two random words.
inline uint8_t Relation8(uint8_t byLow0) { return static_cast<uint8_t>(byLow0 * 29u + 0x53u); }

inline uint8_t ByteOf(uint32_t dw, int n) { return static_cast<uint8_t>(dw >> (8 * n)); }

inline uint8_t FirstCheckByte(uint32_t dwRnd0, uint32_t dwRnd1)
{
    uint8_t by = 0xA7;
    for (int n = 0; n < 4; ++n) {
        by = static_cast<uint8_t>(((by << 3) | (by >> 5)) ^ ByteOf(dwRnd0, n));
        by = static_cast<uint8_t>(by + ByteOf(dwRnd1, 3 - n));
    }
    return by;
}

inline uint8_t SecondCheckByte(uint32_t dwRnd0, uint32_t dwRnd1)
{
    uint8_t by = 0x3B;
    for (int n = 0; n < 4; ++n) by = static_cast<uint8_t>(by * 5u + (ByteOf(dwRnd0, n) ^ ByteOf(dwRnd1, n)));
    return by;
}

// Selector bytes 8 and 9 of the challenge block, and back.
inline void ScrambleSelector(uint16_t wSelector, uint8_t byCheck1, uint8_t& byHigh, uint8_t& byLow)
{
    byHigh = static_cast<uint8_t>((wSelector >> 8) ^ byCheck1);
    byLow = static_cast<uint8_t>((wSelector & 0xFF) ^ static_cast<uint8_t>((byCheck1 << 4) | (byCheck1 >> 4)));
}

inline uint16_t UnscrambleSelector(uint8_t byHigh, uint8_t byLow, uint8_t byCheck1)
{
    uint8_t byH = static_cast<uint8_t>(byHigh ^ byCheck1);
    uint8_t byL = static_cast<uint8_t>(byLow ^ static_cast<uint8_t>((byCheck1 << 4) | (byCheck1 >> 4)));
    return static_cast<uint16_t>((byH << 8) | byL);
}

// The 8 answer bytes for a selector and second check byte.
inline void KeyTableAnswer(const uint8_t abyKeyTable[kKeyTableSize], uint16_t wSelector, uint8_t byCheck2,
                           uint8_t abyAnswer[8])
{
    for (int i = 0; i < 8; ++i) {
        int nA = (wSelector + i * 37 + byCheck2) % kKeyTableSize;
        int nB = (nA * 7 + i * 11 + (wSelector >> 8)) % kKeyTableSize;
        abyAnswer[i] = static_cast<uint8_t>(abyKeyTable[nA] ^ abyKeyTable[nB] ^ static_cast<uint8_t>(byCheck2 + i * 0x1D));
    }
}

// The 10-byte challenge block from the two random words (the relation
// already applied to the second) and the selector.
inline void BuildKeyChallenge(uint32_t dwRnd0, uint32_t dwRnd1, uint16_t wSelector, uint8_t abyID[10])
{
    for (int n = 0; n < 4; ++n) {
        abyID[n] = ByteOf(dwRnd0, n);
        abyID[4 + n] = ByteOf(dwRnd1, n);
    }
    ScrambleSelector(wSelector, FirstCheckByte(dwRnd0, dwRnd1), abyID[8], abyID[9]);
}

// Positions of the 8 answer bytes inside the device's 10-byte reply.
inline constexpr int kAnswerPositions[8] = {0, 1, 2, 5, 6, 7, 8, 9};

// Device side: the 10-byte reply to a key command of the given key set.
// False when the block breaks the fixed relation (a real camera refuses it).
inline bool AnswerKeyChallenge(int32_t i32KeySet, const uint8_t abyID[10], uint8_t abyReply[10])
{
    uint32_t dwRnd0 = 0, dwRnd1 = 0;
    for (int n = 3; n >= 0; --n) {
        dwRnd0 = (dwRnd0 << 8) | abyID[n];
        dwRnd1 = (dwRnd1 << 8) | abyID[4 + n];
    }
    if (ByteOf(dwRnd1, 0) != Relation8(ByteOf(dwRnd0, 0))) return false;
    uint16_t wSelector = UnscrambleSelector(abyID[8], abyID[9], FirstCheckByte(dwRnd0, dwRnd1));
    uint8_t abyTable[kKeyTableSize];
    BuildKeyTable(i32KeySet, abyTable);
    uint8_t abyAnswer[8];
    KeyTableAnswer(abyTable, wSelector, SecondCheckByte(dwRnd0, dwRnd1), abyAnswer);
    std::memset(abyReply, 0, 10);
    abyReply[3] = abyID[8];  // the two dropped bytes carry no meaning
    abyReply[4] = abyID[9];
    for (int i = 0; i < 8; ++i) abyReply[kAnswerPositions[i]] = abyAnswer[i];
    return true;
}

}  // namespace lmcam
