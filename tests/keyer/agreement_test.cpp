// keyer keeps its own view of what Bandkey's module decides (parameter order, channel choices,
// the store's layout, what the continuation slots hold), so that the tools need none of the
// module's headers. Here that view is held against the module's own definitions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "control/event.h"
#include "control/layout.h"
#include "host/parameters.h"
#include "host/sequence.h"
#include "keyer/grab.h"
#include "keyer/histogram.h"
#include "keyer/parameters.h"

namespace {

// Each row pairs one of keyer's constants with the module's, so a parameter or channel inserted or
// moved on one side alone makes the rows after it disagree.
TEST(Agreement, ParameterOrderAndChannelChoices) {
  const struct {
    int keyer, module;
  } indices[] = {{keyer::ParamInput, bandkey::ParamInput},
                 {keyer::ParamHistogram, bandkey::ParamHistogram},
                 {keyer::ParamChannel, bandkey::ParamChannel},
                 {keyer::ParamBlackPoint, bandkey::ParamBlackPoint},
                 {keyer::ParamWhitePoint, bandkey::ParamWhitePoint},
                 {keyer::ParamBlackSoftness, bandkey::ParamBlackSoftness},
                 {keyer::ParamWhiteSoftness, bandkey::ParamWhiteSoftness},
                 {keyer::ParamInvert, bandkey::ParamInvert},
                 {keyer::ParamTotal, bandkey::ParamTotal},
                 {keyer::ChannelLuminance, bandkey::ChannelLuminance},
                 {keyer::ChannelRed, bandkey::ChannelRed},
                 {keyer::ChannelGreen, bandkey::ChannelGreen},
                 {keyer::ChannelBlue, bandkey::ChannelBlue},
                 {keyer::ChannelAlpha, bandkey::ChannelAlpha},
                 {static_cast<int>(std::size(keyer::kChannelNames)), bandkey::ChannelChoiceCount}};
  // The index is what identifies a failed row, counting from 0: entry 8 is ParamTotal, entry 14
  // the number of channel names.
  for (std::size_t i = 0; i < std::size(indices); ++i)
    EXPECT_EQ(indices[i].keyer, indices[i].module) << "entry " << i;
}

TEST(Agreement, StoreLayout) {
  // keyer finds the fields by byte offset, so padding or a reordered member in the module's struct
  // matters as much as a new one.
  EXPECT_EQ(keyer::kStoreSize, sizeof(bandkey::HistogramStore));
  EXPECT_EQ(keyer::kStoreValidAt, offsetof(bandkey::HistogramStore, Valid));
  EXPECT_EQ(keyer::kStoreBinsAt, offsetof(bandkey::HistogramStore, Bins));
  EXPECT_EQ(keyer::kBins, bandkey::HistogramBins);
  // The tag is compared as the four bytes it occupies in memory, so byte order counts and a
  // terminator in keyer's copy does not.
  char tag[4];
  std::memcpy(tag, &bandkey::HistogramStoreTag, sizeof tag);
  EXPECT_EQ(std::memcmp(tag, keyer::kStoreTag, sizeof tag), 0);
}

TEST(Agreement, ContinuationSlots) {
  bandkey::ControlEvent event{};
  // Without a wanted drag GrabOf answers Nothing whatever the slots hold, and neither kind below
  // would be seen.
  event.WantDrag = 1;
  event.ContinuationSlots[0] = bandkey::DragBand;
  EXPECT_EQ(keyer::GrabOf(event).kind, keyer::GrabKind::Band);
  event.ContinuationSlots[0] = bandkey::DragHandle;
  EXPECT_EQ(keyer::GrabOf(event).kind, keyer::GrabKind::Handle);
  // The handle numbers are compared directly because GrabOf reports Handle for any number in slot
  // 1, even 4 or -1, so the kind alone would not show two handles swapped.
  EXPECT_EQ(keyer::HandleBlackPoint, bandkey::HandleBlack);
  EXPECT_EQ(keyer::HandleWhitePoint, bandkey::HandleWhite);
  EXPECT_EQ(keyer::HandleBlackSoftness, bandkey::HandleBlackSoft);
  EXPECT_EQ(keyer::HandleWhiteSoftness, bandkey::HandleWhiteSoft);
}

}  // namespace
