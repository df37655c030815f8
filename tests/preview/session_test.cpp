// The preview's host side without a window: the module's control driven as the host drives it,
// the image keyed again after what the module reported, and a proxy while dragging.
#include "preview/session.h"

#include <gtest/gtest.h>

#include "hostsim/image.h"
#include "keyer/render.h"
#include "support/module.h"

namespace {

using preview::ProxyUse;
using preview::Session;

// A luminance ramp across, alpha full.
hostsim::Image Ramp(int width, int height) {
  hostsim::Image image(width, height, 8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint32_t>(x * 255 / (width - 1));
      image.SetPixel(x, y, 255, v, v, v);
    }
  return image;
}

keyer::KeyValues Key(int black, int white) {
  keyer::KeyValues v;
  v.blackPoint = black;
  v.whitePoint = white;
  return v;
}

// The image keyed by a fresh instance, as `bandkey render` keys it.
std::vector<unsigned char> RenderedAlone(const hostsim::Image& input,
                                         const keyer::KeyValues& values) {
  hostsim::Effect effect(testing_support::TheModule());
  effect.Open();
  hostsim::Image in = input;
  hostsim::Image out(in.Width(), in.Height(), in.Depth());
  EXPECT_EQ(keyer::Render(effect, in, out, values).code, 0);
  effect.Close();
  return out.PixelBytes();
}

// The black point handle's centre, in control coordinates of a frame at (left, top).
constexpr int BlackHandleH(int left, int black) {
  return left + 3 + black;
}
constexpr int HandleRowV(int top) {
  return top + 78;
}

TEST(PreviewSession, DraggingTheBlackPointHandleKeysWhatTheModuleReported) {
  Session session(testing_support::TheModule(), Ramp(64, 8), Key(60, 200), 2, ProxyUse::kNever);
  session.Update();
  constexpr int kLeft = 19, kTop = 210;
  session.SetFrame(kLeft, kTop);
  const int h = BlackHandleH(kLeft, 60);
  session.Press(h, HandleRowV(kTop));
  ASSERT_TRUE(session.Dragging());
  session.Move(h + 10, HandleRowV(kTop) + 30);  // the row does not matter to a drag
  EXPECT_EQ(session.Values(), Key(70, 200));
  session.Move(h + 15, HandleRowV(kTop));
  session.Move(h + 300, HandleRowV(kTop));  // past the track: the module drops it
  EXPECT_EQ(session.Values(), Key(75, 200));
  session.Release();
  EXPECT_FALSE(session.Dragging());
  session.Move(h, HandleRowV(kTop));  // no gesture: no drag event
  EXPECT_EQ(session.Values(), Key(75, 200));

  const preview::UpdateTimes times = session.Update();
  EXPECT_TRUE(times.keyed);
  EXPECT_TRUE(times.drawn);
  EXPECT_EQ(session.Keyed().PixelBytes(), RenderedAlone(session.FullInput(), Key(75, 200)));
}

TEST(PreviewSession, APressOutsideTheFrameOrOnNothingStartsNoGesture) {
  Session session(testing_support::TheModule(), Ramp(64, 8), Key(60, 200), 2, ProxyUse::kNever);
  session.Update();
  struct Case {
    const char* what;
    int h, v;
  } cases[] = {
      // The black handle's hit square reaches two columns left of the frame at B 0.
      {"left of the frame", -1, HandleRowV(0)},
      {"below the frame", BlackHandleH(0, 60), 102},
      {"on the histogram", 100, 30},
  };
  for (const Case& c : cases) {
    session.Press(c.h, c.v);
    EXPECT_FALSE(session.Dragging()) << c.what;
    session.Move(c.h + 20, c.v);
    EXPECT_EQ(session.Values(), Key(60, 200)) << c.what;
  }
  // Nothing changed, so nothing is keyed or drawn again.
  const preview::UpdateTimes times = session.Update();
  EXPECT_FALSE(times.keyed);
  EXPECT_FALSE(times.drawn);
}

TEST(PreviewSession, ADragKeysTheProxyWhenAskedAndTheFullImageOnRelease) {
  struct Case {
    ProxyUse use;
    double budgetMs;  // what the full key may take before a drag keys the proxy
    bool proxy;
  } cases[] = {
      {ProxyUse::kAlways, 1e9, true},
      {ProxyUse::kNever, -1, false},
      {ProxyUse::kAuto, 1e9, false},  // the full image keys within its budget
      {ProxyUse::kAuto, -1, true},    // it does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.use));
    SCOPED_TRACE(c.budgetMs);
    Session session(testing_support::TheModule(), Ramp(200, 100), Key(60, 200), 2, c.use);
    session.SetKeyBudget(c.budgetMs);
    session.SetShownSize({50, 25});
    session.Update();
    EXPECT_FALSE(session.ShowingProxy());
    session.Press(BlackHandleH(0, 60), HandleRowV(0));
    session.Move(BlackHandleH(0, 60) + 20, HandleRowV(0));
    const preview::UpdateTimes dragged = session.Update();
    EXPECT_TRUE(dragged.keyed);
    EXPECT_EQ(dragged.proxy, c.proxy);
    EXPECT_EQ(session.ShowingProxy(), c.proxy);
    EXPECT_EQ(session.Keyed().Width(), c.proxy ? 50 : 200);
    EXPECT_EQ(session.Input().Width(), session.Keyed().Width());

    session.Release();
    const preview::UpdateTimes released = session.Update();
    EXPECT_EQ(released.keyed, c.proxy);  // without a proxy the full image is keyed already
    EXPECT_FALSE(session.ShowingProxy());
    EXPECT_EQ(session.Keyed().PixelBytes(), RenderedAlone(session.FullInput(), Key(80, 200)));
  }
}

TEST(PreviewSession, TheHostsOwnChangeKeysAndDrawsAgainOnce) {
  Session session(testing_support::TheModule(), Ramp(64, 8), Key(60, 200), 2, ProxyUse::kAuto);
  session.Update();
  keyer::KeyValues inverted = Key(60, 200);
  inverted.invert = 1;
  inverted.channel = keyer::ChannelRed;
  session.SetValues(inverted);
  const preview::UpdateTimes changed = session.Update();
  EXPECT_TRUE(changed.keyed);
  EXPECT_TRUE(changed.drawn);
  EXPECT_EQ(session.Keyed().PixelBytes(), RenderedAlone(session.FullInput(), inverted));
  session.SetValues(inverted);
  const preview::UpdateTimes again = session.Update();
  EXPECT_FALSE(again.keyed);
  EXPECT_FALSE(again.drawn);
  EXPECT_EQ(&session.KeyedFull(), &session.Keyed());
}

}  // namespace
