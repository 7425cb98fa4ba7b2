/*
 * Builds Ogg Opus files, runs them through probe_episode and checks either the packet index it
 * returns or the error it gives. A test starts from a list of gen::Page, made whole by the
 * generator or laid out by hand with page_with, changes a flag, granule, serial or lacing value,
 * and lets gen::write_pages turn the list into bytes. Positions in the index are decoded samples
 * with the pre-skip included, while playable_length and duration_ms leave the pre-skip out. The
 * last test also exchanges files with sox and opus-tools, and is skipped where those are not
 * installed.
 */
#include "vexa/audio/episode.h"

#include "episode_gen.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace vexa::audio {
namespace {

namespace gen = vexa::episode_gen;

// Pads an Opus packet to `size` bytes (the padding is part of the packet).
int opus_packet_pad_for_test(std::vector<std::uint8_t>& p, std::size_t size) {
  // The old length has to be read before the resize: libopus pads in place, so it needs both the
  // packet's real length and a buffer that already has the new size.
  const auto len = static_cast<opus_int32>(p.size());
  p.resize(size);
  return opus_packet_pad(p.data(), len, static_cast<opus_int32>(size)) == OPUS_OK ? 0 : -1;
}

// Folds success and failure into one string, so a table of cases can expect "ok" in the same
// column as an error text.
std::string parse_error(std::vector<std::uint8_t> bytes) {
  auto r = probe_episode(std::move(bytes));
  return r ? std::string("ok") : std::string(probe_error_text(r.error()));
}

// Lays whole packets on one page. Each packet ends with a lacing value below 255, so a page made
// here never leaves a packet open; tests that need an unfinished or continued packet fill in
// lacing and body themselves. The default serial is that of a default gen::Page, so pages from
// separate calls belong to one stream.
gen::Page page_with(std::vector<std::vector<std::uint8_t>> packets, std::uint8_t flags = 0, std::int64_t granule = -1,
                    std::uint32_t serial = gen::Page{}.serial) {
  gen::Page p;
  p.flags = flags;
  p.granule = granule;
  p.serial = serial;
  for (const auto& pk : packets) {
    std::size_t left = pk.size();
    while (left >= 255) {
      p.lacing.push_back(255);
      left -= 255;
    }
    // Pushed even when nothing is left, because only a value below 255 ends a packet: 600 bytes
    // give 255, 255, 90, a packet of 510 gives 255, 255, 0, and an empty one gives a single 0.
    p.lacing.push_back(static_cast<std::uint8_t>(left));
    p.body.insert(p.body.end(), pk.begin(), pk.end());
  }
  return p;
}

// A short valid episode as pages: OpusHead, OpusTags, then the audio pages.
gen::Generated short_episode(gen::EpisodeSpec spec = {}) {
  // Overrides the length and the page layout but keeps the caller's other fields, such as gain,
  // channels or the end-of-stream choice.
  spec.samples = 9600;  // 0.2 s
  spec.packets_per_page = 3;
  return gen::make_episode(spec);
}

TEST(Episode, ThreeSecondToneIndexesExactly) {
  gen::EpisodeSpec spec;
  spec.samples = 3 * 48000;
  auto g = gen::make_episode(spec);
  auto e = probe_episode(gen::write_pages(g.pages));
  ASSERT_TRUE(e) << probe_error_text(e.error());
  const Episode& ep = **e;
  EXPECT_EQ(ep.pre_skip, g.pre_skip);
  EXPECT_EQ(duration_ms(ep), 3000);
  EXPECT_EQ(playable_length(ep), 144000);
  // The end includes the pre-skip, which is why it exceeds the 144,000 playable samples by exactly
  // that amount.
  EXPECT_EQ(ep.end_position, g.pre_skip + 144000);
  EXPECT_EQ(ep.channels, 1);
  EXPECT_EQ(ep.gain_db, 0.0f);
  ASSERT_EQ(ep.packets.size(), g.packets.size());
  // Starts run from 0 in steps of 960 with no shift for the pre-skip, so packet i begins at
  // decoded sample i x 960; packet 2 begins at 1,920.
  for (std::size_t i = 0; i < ep.packets.size(); ++i) {
    EXPECT_EQ(ep.packets[i].start, static_cast<std::int64_t>(i) * 960);
    EXPECT_EQ(ep.packets[i].samples, 960);
    auto data = ep.packet_data(ep.packets[i]);
    ASSERT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), g.packets[i]);
  }
}

TEST(Episode, HeaderFieldsAndEndTrimming) {
  // Gain: Q7.8 1536 is 6 dB; -256 is -1 dB.
  for (std::int16_t q : {std::int16_t{1536}, std::int16_t{-256}}) {
    gen::EpisodeSpec spec;
    spec.gain_q78 = q;
    auto e = probe_episode(gen::write_pages(short_episode(spec).pages));
    ASSERT_TRUE(e);
    EXPECT_FLOAT_EQ((*e)->gain_db, q / 256.0f);
  }
  // Two channels, mapping family 0, version 1: accepted and informational.
  {
    gen::EpisodeSpec spec;
    spec.channels = 2;
    auto e = probe_episode(gen::write_pages(short_episode(spec).pages));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->channels, 2);
  }
  // Trimmed last granule: 500 samples below the decoded end.
  {
    auto g = short_episode();
    const std::int64_t decoded_end = static_cast<std::int64_t>(g.packets.size()) * 960;
    g.pages.back().granule = decoded_end - 500;
    auto e = probe_episode(gen::write_pages(g.pages));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->end_position, decoded_end - 500);
  }
  // A granule beyond the decoded end, and all granules -1: the decoded end.
  for (bool beyond : {true, false}) {
    auto g = short_episode();
    const std::int64_t decoded_end = static_cast<std::int64_t>(g.packets.size()) * 960;
    // Index 2 is the first audio page, after OpusHead and OpusTags. In the beyond case the earlier
    // audio pages keep their true granules, so the start stays fixed at 0 and the surplus on the
    // last page can only affect the end.
    for (std::size_t i = 2; i < g.pages.size(); ++i) g.pages[i].granule = beyond ? g.pages[i].granule : -1;
    if (beyond) g.pages.back().granule = decoded_end + 5000;
    auto e = probe_episode(gen::write_pages(g.pages));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->end_position, decoded_end) << beyond;
  }
}

TEST(Episode, PreSkipAndDuration) {
  // Pre-skip 312 and a decoded end of 48,312 without trimming: 48,000 playable, 1000 ms.
  auto packets = gen::encode(gen::sine(440, 48000, 0.5f), 1, 64000).packets;
  // Fifty packets would decode to 48,000 samples and fall short of the 48,312 wanted, so a 51st is
  // needed.
  packets.resize(51);  // 51 x 960 = 48,960 decoded
  std::vector<gen::Page> pages = {page_with({gen::opus_head(1, 312, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, 0, 0)};
  std::vector<std::int64_t> granules(packets.size(), -1);
  // The only known granule lies 648 below the decoded 48,960. It therefore does two jobs: 48,312 -
  // 48,960 is negative, which clamps the start to 0, and the end is trimmed to 48,312.
  granules.back() = 48312;
  auto audio = gen::paginate(packets, granules, 100, gen::Page{}.serial, 2);
  audio.back().flags |= gen::kEndOfStream;
  pages.insert(pages.end(), audio.begin(), audio.end());
  auto e = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->end_position, 48312);
  EXPECT_EQ(playable_length(**e), 48000);
  EXPECT_EQ(duration_ms(**e), 1000);

  // A pre-skip longer than all the audio leaves nothing to play, never a negative length.
  std::vector<gen::Page> tiny = {page_with({gen::opus_head(1, 3840, 0)}, gen::kBeginOfStream, 0),
                                 page_with({gen::opus_tags()}, 0, 0), page_with({packets[0]}, gen::kEndOfStream, -1)};
  auto t = probe_episode(gen::write_pages(tiny));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->end_position, 960);
  // The single packet has no granule, so the end is its decoded 960; 960 - 3,840 would be -2,880,
  // and both the length and the duration stop at 0 instead.
  EXPECT_EQ(playable_length(**t), 0);
  EXPECT_EQ(duration_ms(**t), 0);
}

TEST(Episode, PacketsAcrossPages) {
  // One audio packet of 600 bytes laid over three pages: 255 | 255 | 90, continued twice.
  auto packet = gen::encode(gen::sine(440, 960, 0.5f), 1, 64000).packets[0];
  // Padding makes the packet long enough to need three lacing values without changing the 960
  // samples it decodes to.
  ASSERT_EQ(opus_packet_pad_for_test(packet, 600), 0);
  std::vector<gen::Page> pages = {page_with({gen::opus_head(1, 0, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, 0, 0)};
  gen::Page a, b, c;
  // A lone 255 says that the packet goes on, so this page completes nothing.
  a.lacing = {255};
  a.body.assign(packet.begin(), packet.begin() + 255);
  // The continued flag ties these bytes to the pending packet. Without it the page would start a
  // new packet while one is open, which is the "broken packet" error.
  b.flags = gen::kContinued;
  b.lacing = {255};
  b.body.assign(packet.begin() + 255, packet.begin() + 510);
  c.flags = gen::kContinued | gen::kEndOfStream;
  c.granule = 960;
  // 600 - 510 = 90, and being below 255 it closes the packet. The granule 960 sits on this page
  // because the packet completes here.
  c.lacing = {90};
  c.body.assign(packet.begin() + 510, packet.end());
  pages.insert(pages.end(), {a, b, c});
  auto e = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(e) << probe_error_text(e.error());
  ASSERT_EQ((*e)->packets.size(), 1u);
  auto data = (*e)->packet_data((*e)->packets[0]);
  // The three pieces have to come back as one contiguous range, with the page headers between them
  // gone and the padding still in place.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), packet);

  // The headers may share a page with audio, and a continued flag with nothing pending starts a
  // packet.
  auto audio = gen::encode(gen::sine(440, 1920, 0.5f), 1, 64000).packets;
  // Granule 960 counts audio[0] alone, as the two header packets carry no samples. The page also
  // lacks the begin-of-stream flag and is still accepted.
  std::vector<gen::Page> shared = {page_with({gen::opus_head(1, 0, 0), gen::opus_tags(), audio[0]}, gen::kContinued, 960),
                                   page_with({audio[1]}, gen::kEndOfStream, 1920)};
  auto s = probe_episode(gen::write_pages(shared));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->packets.size(), 2u);
}

TEST(Episode, ZeroSamplePacketsAreLeftOut) {
  auto audio = gen::encode(gen::sine(440, 2880, 0.5f), 1, 64000).packets;
  // An empty packet and a packet whose TOC is invalid (code 3 with a frame count of 0) sit
  // between two good ones.
  std::vector<std::vector<std::uint8_t>> packets = {audio[0], {}, {0x03, 0x00}, audio[1]};
  std::vector<gen::Page> pages = {page_with({gen::opus_head(1, 0, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, 0, 0),
                                  page_with(packets, gen::kEndOfStream, 1920)};
  auto e = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(e);
  // Four packets go in and two are indexed. The dropped ones take up no time, so the second good
  // packet follows at 960, and granule 1,920 less the two good packets gives a start of 0.
  ASSERT_EQ((*e)->packets.size(), 2u);
  EXPECT_EQ((*e)->packets[0].start, 0);
  EXPECT_EQ((*e)->packets[1].start, 960);
  EXPECT_EQ((*e)->end_position, 1920);

  // All audio packets without samples: no audio.
  std::vector<gen::Page> empty = {page_with({gen::opus_head(1, 0, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, 0, 0), page_with({{}, {0x03, 0x00}}, gen::kEndOfStream, 0)};
  // A stream whose packets all hold no samples gets the same error as one that has no audio
  // packets.
  EXPECT_EQ(parse_error(gen::write_pages(empty)), "no audio");
}

TEST(Episode, FirstGranuleFixesTheStart) {
  auto audio = gen::encode(gen::sine(440, 2880, 0.5f), 1, 64000).packets;
  // A stream that begins mid-way: granule 10,000 after two packets gives a start of 8,080.
  std::vector<gen::Page> pages = {page_with({gen::opus_head(1, 0, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, 0, 0),
                                  page_with({audio[0], audio[1]}, gen::kEndOfStream, 10000)};
  auto e = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->packets[0].start, 8080);
  // A first granule smaller than the samples before it clamps to a start of 0.
  pages.back().granule = 100;
  // The same pages again with one granule changed: 100 - 1,920 would put the first packet at
  // -1,820.
  auto c = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->packets[0].start, 0);

  // A granule on a page where no packet completes belongs to no packet but still raises the
  // maximum: granule 1,000 after two packets (1,920 samples) clamps the start to 0, then a last
  // page holding only the unfinished start of a packet carries 5,000. The start stays 0 (the
  // 5,000 is not the second packet's, which would start it at 3,080), and the end is the decoded
  // 1,920, not the 1,000 the completed page alone would trim it to.
  pages.back().flags = 0;
  pages.back().granule = 1000;
  gen::Page open;
  // The end-of-stream flag moves to this page. Left on the page before it, the flag would stop the
  // reader there and the granule 5,000 would never be seen.
  open.flags = gen::kEndOfStream;
  open.granule = 5000;
  open.lacing = {255};
  // The body must be as long as the lacing values add up to, here 255 bytes, or the written page
  // would not match its own segment table.
  open.body.assign(255, 0xF8);
  pages.push_back(open);
  auto o = probe_episode(gen::write_pages(pages));
  ASSERT_TRUE(o);
  ASSERT_EQ((*o)->packets.size(), 2u);
  EXPECT_EQ((*o)->packets[0].start, 0);
  EXPECT_EQ((*o)->packets[1].start, 960);
  EXPECT_EQ((*o)->end_position, 1920);
}

TEST(Episode, MalformedFilesGiveTheirErrors) {
  // Several cases cut or alter this one good file, so a failure comes from the change and not from
  // the rest of the bytes.
  const auto valid = gen::write_pages(short_episode().pages);
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* error;
  };
  // Wraps a change to the page list in a function that builds the file later. The change is
  // captured by value because the returned lambda runs in the loop at the end, long after this
  // parameter is gone. Each run starts from a fresh episode, so no case sees another's edits.
  auto with_pages = [](std::function<void(std::vector<gen::Page>&)> f) {
    return [f] {
      auto g = short_episode();
      f(g.pages);
      return gen::write_pages(g.pages);
    };
  };
  // Replaces the first page alone and keeps valid tags and audio behind it, so the expected error
  // can only come from the OpusHead packet.
  auto head_page = [](std::vector<std::uint8_t> head) {
    return [head] {
      auto g = short_episode();
      g.pages[0] = page_with({head}, gen::kBeginOfStream, 0);
      return gen::write_pages(g.pages);
    };
  };
  // Some rows mark the accepted side of a limit and expect "ok". The upper four bits of the
  // OpusHead version are the major version: 15 still has major version 0 and passes, while 16 has
  // major version 1 and is refused.
  const std::vector<Case> cases = {
      {"empty buffer", [] { return std::vector<std::uint8_t>{}; }, "no audio"},
      {"headers only",
       [] {
         return gen::write_pages({page_with({gen::opus_head(1, 0, 0)}, gen::kBeginOfStream, 0),
                                  page_with({gen::opus_tags()}, gen::kEndOfStream, 0)});
       },
       "no audio"},
      {"short header", [&] { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + 20); }, "truncated page"},
      {"not ogg", [] { return std::vector<std::uint8_t>(64, 'x'); }, "not an ogg page"},
      {"stream structure version 1",
       [&] {
         auto b = valid;
         // Byte 4 follows the four letters "OggS" and holds the stream structure version. A page
         // with 1 there gets the same error as bytes that are not Ogg at all.
         b[4] = 1;
         return b;
       },
       "not an ogg page"},
      {"body past the end", [&] { return std::vector<std::uint8_t>(valid.begin(), valid.end() - 3); }, "truncated page"},
      {"segment table past the end", [&] { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + 27); },
       "truncated page"},
      {"second serial (chained)",
       with_pages([](auto& p) {
         // Copied before the flag below is cleared, so the second stream keeps its own
         // end-of-stream page.
         auto extra = p;
         // Without this the reader would stop at the end of the first stream and never meet the
         // second serial, as the "is ignored" case shows.
         p.back().flags &= static_cast<std::uint8_t>(~gen::kEndOfStream);
         // Flipping one bit gives a different serial whatever the original value was.
         for (auto& x : extra) x.serial ^= 1;
         p.insert(p.end(), extra.begin(), extra.end());
       }),
       "more than one stream"},
      {"second serial mid-stream", with_pages([](auto& p) { p[3].serial ^= 0x100; }), "more than one stream"},
      {"second serial after the end-of-stream page is ignored",
       with_pages([](auto& p) {
         // The same two streams, but the first keeps its end-of-stream flag, so what follows does
         // not count.
         auto extra = p;
         for (auto& x : extra) x.serial ^= 1;
         p.insert(p.end(), extra.begin(), extra.end());
       }),
       "ok"},
      {"new packet while one is pending",
       with_pages([](auto& p) {
         gen::Page open;
         open.lacing = {255};
         open.body.assign(255, 0xF8);
         // Placed between the header pages and the first audio page, which then begins a packet of
         // its own while this one is still open. An open packet is an error here, though at the
         // end of the file it is merely dropped.
         p.insert(p.begin() + 2, open);
       }),
       "broken packet"},
      {"no OpusHead", head_page({'O', 'p', 'u', 's', 'H', 'e', 'a', 'X', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "no OpusHead"},
      {"OpusHead too short", head_page({'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1}), "no OpusHead"},
      {"OpusHead one byte short",
       [&] {
         auto head = gen::opus_head(1, 0, 0);
         // OpusHead with mapping family 0 takes 19 bytes, so 18 is the longest header that is
         // still too short.
         head.resize(18);
         // head_page returns a function, and this lambda must return bytes, hence the second pair
         // of parentheses.
         return head_page(head)();
       },
       "no OpusHead"},
      {"version 16", head_page(gen::opus_head(1, 0, 0, 16)), "unsupported version"},
      {"version 15", head_page(gen::opus_head(1, 0, 0, 15)), "ok"},
      {"mapping family 1", head_page(gen::opus_head(1, 0, 0, 1, 1)), "unsupported channel mapping"},
      {"no channels", head_page(gen::opus_head(0, 0, 0)), "unsupported channel mapping"},
      {"three channels", head_page(gen::opus_head(3, 0, 0)), "unsupported channel mapping"},
      {"no OpusTags",
       with_pages([](auto& p) { p[1] = page_with({{'O', 'p', 'u', 's', 'T', 'a', 'g', 'X'}}, 0, 0); }), "no OpusTags"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes()), c.error) << c.name;
}

TEST(Episode, StrayBytesAfterTheLastPage) {
  for (bool eos : {false, true}) {
    gen::EpisodeSpec spec;
    spec.end_of_stream = eos;
    const auto valid = gen::write_pages(short_episode(spec).pages);
    // The fixed part of an Ogg page header is 27 bytes. With 1 or 26 stray bytes it cannot be read
    // in full, so the page is truncated; from 27 on it can, and the missing "OggS" is what gets
    // reported. After an end-of-stream page no stray length matters.
    for (std::size_t n : {std::size_t{1}, std::size_t{26}, std::size_t{27}, std::size_t{100}}) {
      auto bytes = valid;
      bytes.insert(bytes.end(), n, 0x5A);
      const std::string want = eos ? "ok" : (n < 27 ? "truncated page" : "not an ogg page");
      EXPECT_EQ(parse_error(bytes), want) << "eos=" << eos << " n=" << n;
    }
  }
}

TEST(Episode, UnfinishedPacketAtTheEndIsDropped) {
  auto g = short_episode();
  gen::Page open;
  open.lacing = {255};
  open.body.assign(255, 0xF8);
  // Cleared so that the reader goes on to the open page; otherwise that page would be ignored and
  // the drop would not be tested.
  g.pages.back().flags &= static_cast<std::uint8_t>(~gen::kEndOfStream);
  g.pages.push_back(open);
  auto e = probe_episode(gen::write_pages(g.pages));
  ASSERT_TRUE(e);
  // Every finished packet is kept, and the open one neither adds an entry nor fails the file.
  EXPECT_EQ((*e)->packets.size(), g.packets.size());
}

TEST(Episode, MillisecondConversions) {
  EXPECT_EQ(ms_to_samples(-5000), 0);
  EXPECT_EQ(ms_to_samples(1000), 48000);
  // At 48 samples per millisecond the product would overflow, so the result saturates at the
  // largest value instead of wrapping.
  EXPECT_EQ(ms_to_samples(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());
  // Rounds down: 47 samples are just short of the 48 that make one millisecond.
  EXPECT_EQ(samples_to_ms(47), 0);
  EXPECT_EQ(samples_to_ms(48000), 1000);
}

}  // namespace
}  // namespace vexa::audio

namespace vexa::audio {
namespace {

// Reads raw bytes through the stream buffer, so no whitespace is skipped. A file that cannot be
// opened yields an empty vector, which probe_episode reports as "no audio".
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files made by the reference tools (sox, opusenc) parse, and what the generator writes passes
// opusinfo's checks (CRCs, granules, headers).
TEST(Episode, InteropWithOpusTools) {
  // The chain succeeds only if all three tools are found, and the test is skipped before it
  // creates anything on disk.
  if (std::system("command -v sox >/dev/null && command -v opusenc >/dev/null && command -v opusinfo >/dev/null") != 0) {
    GTEST_SKIP() << "sox and opus-tools are not installed (scripts/deps/apt-audio.txt)";
  }
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vexa-audio-interop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "tone.wav", opus = dir / "tone.opus", ours = dir / "ours.opus";
  // The quotes keep a path with spaces in one piece, and && stops opusenc from running when sox
  // has failed. Three seconds at 48 kHz are the 144,000 samples expected below.
  const std::string make = "sox -n -r 48000 -c 1 -b 16 '" + wav.string() + "' synth 3 sine 440 && opusenc --quiet '" +
                           wav.string() + "' '" + opus.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto e = probe_episode(read_file(opus));
  ASSERT_TRUE(e) << probe_error_text(e.error());
  EXPECT_EQ(duration_ms(**e), 3000);
  EXPECT_EQ(playable_length(**e), 144000);

  const auto bytes = episode_gen::make_episode_bytes({});
  {
    // The inner scope closes the stream, and so flushes the file, before opusinfo reads it.
    std::ofstream out(ours, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string check = "opusinfo '" + ours.string() + "' 2>&1 | grep -qiE 'warning|error'";
  // The pipeline's status is that of grep, which is 0 when it finds a warning or an error, so a
  // nonzero status is the good outcome.
  EXPECT_NE(std::system(check.c_str()), 0) << "opusinfo complains about the generated file";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexa::audio
