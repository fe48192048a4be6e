/*
 * Checks IByteChunk as a growable byte buffer: each Put and PutBytes appends and returns the new
 * size, and each Get and GetBytes reads at a given offset and returns the offset just past what it
 * read, or -1 when the read does not fit.
 */
#include "IPlugStructs.h"

#include <gtest/gtest.h>

#include <cstdint>

using iplug::IByteChunk;

TEST(IByteChunk, TypedValuesRoundTripAndAppend)
{
  IByteChunk chunk;
  const int32_t length = 7;
  const double value = -2.5;
  EXPECT_EQ(chunk.Put(&length), 4);
  // The double follows the 4-byte length, so the size goes from 4 to 4 + 8 = 12.
  EXPECT_EQ(chunk.Put(&value), 12);
  EXPECT_EQ(chunk.PutBytes("abc", 3), 15);

  int32_t lengthBack = 0;
  double valueBack = 0.0;
  char text[3] = {};
  EXPECT_EQ(chunk.Get(&lengthBack, 0), 4);
  EXPECT_EQ(chunk.Get(&valueBack, 4), 12);
  EXPECT_EQ(chunk.GetBytes(text, 3, 12), 15);
  EXPECT_EQ(lengthBack, 7);
  EXPECT_EQ(valueBack, -2.5);
  EXPECT_EQ(std::string(text, 3), "abc");
}

TEST(IByteChunk, ReadsPastTheEndOrBeforeTheStartFail)
{
  IByteChunk chunk;
  chunk.PutBytes("xyz", 3);
  int32_t v = 0x5a5a5a5a;
  // Four bytes do not fit in the three held, so even a read at offset 0 fails.
  EXPECT_EQ(chunk.Get(&v, 0), -1);
  EXPECT_EQ(chunk.Get(&v, -1), -1);
  EXPECT_EQ(v, 0x5a5a5a5a) << "a failed read leaves the target alone";
  char c = 0;
  EXPECT_EQ(chunk.GetBytes(&c, 1, 2), 3);
  EXPECT_EQ(chunk.GetBytes(&c, 1, 3), -1);
  EXPECT_EQ(chunk.GetBytes(&c, 0, 3), 3) << "an empty read at the end is fine";
}

TEST(IByteChunk, ResizeZeroFillsAndCuts)
{
  IByteChunk chunk;
  EXPECT_EQ(chunk.Resize(4), 4);
  EXPECT_EQ(chunk.GetData()[3], 0);
  EXPECT_EQ(chunk.Resize(-3), 0);
  chunk.PutBytes("q", 1);
  chunk.Clear();
  EXPECT_EQ(chunk.Size(), 0);
}
