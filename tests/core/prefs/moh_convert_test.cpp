// Hold-music conversion: every format to 16 kHz mono, the resampler to the sample, silence,
// trim, cap, level, fades, the WAV writer and the preview reader.
#include "core/prefs/moh_convert.hpp"

#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "support/audio_files.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;
namespace wav = test_support::wav;

std::filesystem::path write(const TempDir& dir, const std::string& name, std::string_view bytes) {
  // Returns the path so that a call can sit inside moh::convert(). It checks with EXPECT because
  // ASSERT can only be used in functions that return void.
  const auto p = dir.path() / name;
  EXPECT_TRUE(fsutil::replace_file(p, bytes));
  return p;
}

// The samples of a converted file, after checking its 44-byte header.
std::vector<std::int16_t> samples_of(const std::string& file, std::uint32_t rate = 16000) {
  // EXPECT lets the function go on, so the size is tested again before the subtraction below,
  // which would wrap for a file under 44 bytes.
  EXPECT_GE(file.size(), 44u);
  if (file.size() < 44) return {};
  const auto n = static_cast<std::uint32_t>((file.size() - 44) / 2);
  std::string head;
  head += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus two bytes per sample. For
  // 16000 samples this is 32036 and the data size is 32000.
  wav::u32(head, 36 + 2 * n);
  head += "WAVEfmt ";
  wav::u32(head, 16);
  // These are the format tag for plain PCM and the channel count. After the rate come bytes per
  // second, bytes per frame and bits per sample, which must agree with each other.
  wav::u16(head, 1);
  wav::u16(head, 1);
  wav::u32(head, rate);
  wav::u32(head, 2 * rate);
  wav::u16(head, 2);
  wav::u16(head, 16);
  head += "data";
  wav::u32(head, 2 * n);
  EXPECT_EQ(file.substr(0, 44), head);
  return moh::read_pcm16_mono(std::string_view(file).substr(44));
}

std::vector<float> sine(double hz, double amplitude, std::uint32_t rate, std::size_t n) {
  // Sample 0 is exactly 0, so converting such a signal trims it away. Tests that index into the
  // result have to allow for that shift.
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return x;
}

// Level and pitch of a signal: RMS, and the frequency from the first to the last rising zero
// crossing (interpolated), over the middle of the signal so that fades do not count.
struct Measured {
  // Relative to full scale once the samples have been divided by measure()'s scale argument.
  double rms = 0;
  // Stays 0 when fewer than two rising crossings are found.
  double hz = 0;
};
template <class T>
Measured measure(const std::vector<T>& s, double rate, double scale = 1.0) {
  Measured m;
  // Starts at 1 or later because the loop looks at the sample before. A tenth is left out at both
  // ends: of 32000 samples, 3200 up to 28800 count.
  const std::size_t from = std::max<std::size_t>(1, s.size() / 10);
  const std::size_t to = s.size() - s.size() / 10;
  double sum = 0;
  double first = -1, last = -1;
  int rises = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = s[i] / scale;
    sum += v * v;
    const double prev = s[i - 1] / scale;
    if (prev < 0 && v >= 0) {
      // The straight line between the two samples gives the fraction of a step: from -0.1 to 0.3
      // it is -0.1 / -0.4 = 0.25. Without it the pitch would be only as fine as whole samples.
      const double at = static_cast<double>(i - 1) + prev / (prev - v);
      if (first < 0) first = at;
      last = at;
      ++rises;
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(to - from));
  // n crossings enclose n - 1 periods. 801 crossings spread over 12800 samples at 16 kHz are 800
  // periods in 0.8 s, so 1000 Hz.
  if (rises > 1) m.hz = (rises - 1) / ((last - first) / rate);
  return m;
}

// --- Formats ---------------------------------------------------------------------------------

TEST(MohConvert, EveryFormatBecomesLevelled16kMonoOfTheSameTone) {
  struct Case {
    const char* file;
    std::string args;
  };
  using test_support::sine_input;
  // Container, codec, sample width, rate and channel count vary while the tone stays the same, so
  // one set of expectations serves the whole table.
  const Case cases[] = {
      {"stereo-44k.mp3", sine_input(1000, 2, 44100, 2)},
      {"mono-48k.mp3", sine_input(1000, 2, 48000, 1)},
      {"stereo-48k.m4a", sine_input(1000, 2, 48000, 2) + " -c:a aac"},
      {"mono-44k.aac", sine_input(1000, 2, 44100, 1) + " -c:a aac -f adts"},
      {"stereo-44k.flac", sine_input(1000, 2, 44100, 2)},
      {"mono-8k.flac", sine_input(1000, 2, 8000, 1)},
      {"stereo-48k.ogg", sine_input(1000, 2, 48000, 2) + " -c:a libvorbis"},
      {"mono-44k.oga", sine_input(1000, 2, 44100, 1) + " -c:a libvorbis -f ogg"},
      {"stereo-48k.opus", sine_input(1000, 2, 48000, 2) + " -c:a libopus"},
      {"mono-8k.wav", sine_input(1000, 2, 8000, 1) + " -c:a pcm_s16le"},
      {"stereo-44k-s24.wav", sine_input(1000, 2, 44100, 2) + " -c:a pcm_s24le"},
      {"stereo-48k-float.wav", sine_input(1000, 2, 48000, 2) + " -c:a pcm_f32le"},
      {"mono-8k-u8.wav", sine_input(1000, 2, 8000, 1) + " -c:a pcm_u8"},
      {"mono-8k-ima.wav", sine_input(1000, 2, 8000, 1) + " -c:a adpcm_ima_wav"},
      {"stereo-44k-ms.wav", sine_input(1000, 2, 44100, 2) + " -c:a adpcm_ms"},
      {"mono-16k.wav", sine_input(1000, 2, 16000, 1)},
      // Not a name the dialog offers: whatever the decoder opens is taken.
      {"stereo-44k.mkv", sine_input(1000, 2, 44100, 2) + " -c:a flac"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / c.file;
    // The file's extension tells ffmpeg which container to write, unless the arguments force one
    // with -f.
    ASSERT_TRUE(test_support::ffmpeg(c.args, path)) << c.file;
    auto r = moh::convert(path);
    ASSERT_TRUE(r) << c.file << ": " << r.error().display();
    // Encoders add a few ms of priming or padding; the sine's own start is trimmed.
    EXPECT_NEAR(r->secs, 2.0, 0.05) << c.file;
    EXPECT_FALSE(r->truncated) << c.file;
    const auto s = samples_of(r->wav);
    // Ties the reported duration to the samples really written. secs is a float, so the product
    // may fall just short of a whole number and has to be rounded, not cut.
    EXPECT_EQ(s.size(), static_cast<std::size_t>(std::lround(r->secs * 16000))) << c.file;
    const Measured m = measure(s, 16000, 32767.0);
    EXPECT_NEAR(m.hz, 1000, 2) << c.file;
    // 0.1 of full scale is the level to which music is brought when its peak allows it. The zeros
    // checked next are the outer ends of the two fades.
    EXPECT_NEAR(m.rms, 0.1, 0.003) << c.file;
    EXPECT_EQ(s.front(), 0) << c.file;
    EXPECT_EQ(s.back(), 0) << c.file;
  }
}

TEST(MohConvert, FailuresNameTheirCause) {
  TempDir dir;
  // This file decodes without trouble; it is refused afterwards because its samples are silent.
  // The picture also opens, but holds no audio stream.
  ASSERT_TRUE(test_support::ffmpeg("-f lavfi -i anullsrc=r=44100:cl=stereo -t 2",
                                   dir.path() / "silent.mp3"));
  ASSERT_TRUE(test_support::ffmpeg("-f lavfi -i color=red:s=16x16 -frames:v 1",
                                   dir.path() / "picture.png"));
  ASSERT_TRUE(
      test_support::ffmpeg(test_support::sine_input(440, 2, 44100), dir.path() / "ok.flac"));
  // A FLAC file whose stream header is intact but whose frames are noise: nothing decodes.
  auto flac = fsutil::read_file(dir.path() / "ok.flac");
  ASSERT_TRUE(flac);
  std::minstd_rand noise(7);
  // The first 4096 bytes stay as they are so that the file still opens as FLAC. The fixed seed
  // makes the noise the same on every run.
  for (std::size_t i = 4096; i < flac->size(); ++i) (*flac)[i] = static_cast<char>(noise());
  write(dir, "corrupt.flac", *flac);
  // Stereo whose channels cancel out.
  std::vector<float> opposite;
  // Interleaves v and -v as left and right. Mixed to mono, every pair adds up to 0, so a file with
  // two loud channels still counts as having no audio.
  for (float v : sine(440, 0.5, 44100, 44100)) opposite.insert(opposite.end(), {v, -v});
  write(dir, "opposite.wav", wav::float32(opposite, 44100, 2));
  write(dir, "notes.txt", "Musica per l'attesa, da scegliere\n");
  write(dir, "notes.mp3", "Musica per l'attesa, da scegliere\n");
  // 30 bytes hold the 12-byte RIFF header, the 8-byte chunk header and 10 of the 16 bytes that
  // "fmt " claims.
  write(dir, "cut.wav", wav::mono16({1, 2, 3}, 16000).substr(0, 30));
  std::filesystem::create_directory(dir.path() / "folder.wav");

  const std::string decode = "formato audio non riconosciuto o non supportato ";
  struct Case {
    const char* file;
    std::string want;
  };
  const Case cases[] = {
      {"missing.mp3", "file non leggibile: No such file or directory"},
      {"folder.wav", "file non leggibile: Is a directory"},
      {"notes.txt", decode + "(Invalid data found when processing input)"},
      // The name makes the decoder try MP3, whose reader then fails in its own words.
      {"notes.mp3", decode + "(Invalid argument)"},
      {"cut.wav", decode + "(blocco «fmt » più lungo del file)"},
      {"picture.png", decode + "(nessuna traccia audio)"},
      {"silent.mp3", "il file non contiene audio"},
      {"opposite.wav", "il file non contiene audio"},
      {"corrupt.flac", "il file non contiene audio"},
  };
  for (const auto& c : cases) {
    // ASSERT_FALSE has to come first: error() may only be read when there is no value.
    auto r = moh::convert(dir.path() / c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().display(), c.want) << c.file;
  }
  // Nothing is written beside the files.
  EXPECT_EQ(test_support::entry_names(dir.path()).size(), 9u);
}

// The decoder library allocates what a chunk of a WAV file claims: a chunk that claims more
// than the file holds is refused before it does, and no file costs more than a few times what
// it decodes to.
TEST(MohConvert, AChunkCannotClaimMoreThanTheFileHolds) {
  TempDir dir;
  const std::string fmt = wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 16));
  std::string tone;
  // The value goes through int16_t because converting a negative float straight to an unsigned
  // type is undefined. -0.5 becomes -16383 and is then stored as 49153.
  for (float v : sine(440, 0.5, 8000, 8000))
    wav::u16(tone, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
  const std::string samples = wav::chunk("data", tone);
  // A chunk header of `id` that claims `size` bytes, followed by `body` alone.
  auto claiming = [](std::string_view id, std::uint32_t size, std::string_view body) {
    // The claimed size is written as given, whatever the length of the body, and no pad byte
    // follows.
    std::string o(id);
    wav::u32(o, size);
    return o + std::string(body);
  };
  auto riff = [](const std::string& chunks) {
    std::string o = "RIFF";
    // The outer size is true: 4 bytes for "WAVE" plus the chunks. Only the chunk inside lies, so
    // the refusal must come from looking at the chunks.
    wav::u32(o, static_cast<std::uint32_t>(4 + chunks.size()));
    return o + "WAVE" + chunks;
  };
  // 96 bytes: a list of tags ("INFO") claiming 4 GB whose name tag ("INAM") claims 2 GB.
  const std::string tags = "INFO" + claiming("INAM", 0x7FFFFF00u, "Attesa");
  // 12 bytes of RIFF header, 24 of "fmt ", 8 + 18 of LIST and 8 + 26 of data make the 96 bytes
  // asserted below.
  const std::string info =
      riff(fmt + claiming("LIST", 0xFFFFFF00u, tags) + claiming("data", 26, std::string(26, '\0')));
  ASSERT_EQ(info.size(), 96u);
  // The tone in the big-endian form of the format, sizes and samples alike.
  auto be = [](std::string& o, std::uint32_t v, int bytes) {
    // Writes the highest byte first: be(o, 16, 4) shifts by 24, 16, 8 and 0 and appends 00 00 00
    // 10.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
      o.push_back(static_cast<char>(v >> shift));
  };
  std::string rifx = "RIFX";
  // Counts "WAVE", the whole "fmt " chunk, the data header and the samples: 4 + 24 + 8 + 16000 =
  // 16036.
  be(rifx, static_cast<std::uint32_t>(4 + 24 + 8 + tone.size()), 4);
  rifx += "WAVEfmt ";
  be(rifx, 16, 4);
  // Each pair is a value and its width in bytes: format, channels, rate, bytes per second, bytes
  // per frame, bits per sample. The widths add up to the 16 announced above.
  for (auto [v, n] : {std::pair{1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}})
    be(rifx, v, n);
  rifx += "data";
  be(rifx, static_cast<std::uint32_t>(tone.size()), 4);
  // Swaps the two bytes of every sample, turning the little-endian tone into a big-endian one.
  for (std::size_t i = 0; i + 1 < tone.size(); i += 2) rifx += {tone[i + 1], tone[i]};
  // RF64 keeps the true lengths in a chunk of their own and fills the 32-bit size fields with
  // 0xFFFFFFFF. The option forces that form even on a file this small, which must not be refused
  // for its sizes.
  ASSERT_TRUE(
      test_support::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "
                           "-rf64 always",
                           dir.path() / "rf64.wav"));
  auto rf64 = fsutil::read_file(dir.path() / "rf64.wav");
  ASSERT_TRUE(rf64);
  const std::string decode = "formato audio non riconosciuto o non supportato ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // the error, or "" for a conversion
  };
  // The expected texts also show how a chunk is named in a message: bytes that cannot be printed,
  // such as 0x01 and 0xFF, appear as question marks.
  const Case cases[] = {
      {"info.wav", info, decode + "(blocco «LIST» più lungo del file)"},
      {"bext.wav", riff(fmt + samples + claiming("bext", 1'000'000, std::string(700, 'b'))),
       decode + "(blocco «bext» più lungo del file)"},
      {"odd-id.wav", riff(fmt + claiming("\x01ID\xff", 100, "")),
       decode + "(blocco «?ID?» più lungo del file)"},
      // Samples may run to the end of the file whatever their header claims.
      {"streamed.wav", riff(fmt + claiming("data", 0xFFFFFFFFu, tone)), ""},
      {"rf64.wav", *rf64, ""},
      {"rifx.wav", rifx, ""},
      {"tags-after.wav",
       riff(fmt + samples + wav::chunk("LIST", "INFO" + wav::chunk("INAM", "Attesa"))), ""},
  };
  for (const Case& c : cases) {
    const auto path = write(dir, c.name, c.bytes);
    // Declared outside the lambda so that the result outlives the measurement, whose own return
    // value is the peak.
    std::expected<moh::Converted, moh::MohError> r;
    const std::size_t peak = test_support::peak_above([&] { r = moh::convert(path); });
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
      if (r) {
        EXPECT_NEAR(r->secs, 1.0, 0.05) << c.name;
      }
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), c.want) << c.name;
    }
    // The limit holds for refused and converted files alike. It is far below the 2 GB and 4 GB
    // claimed above, so allocating by claim would show.
    EXPECT_LT(peak, 64 * test_support::kMiB)
        << c.name << ": " << peak / test_support::kMiB << " MiB";
  }
}

// A file that names other files (a concat list, a playlist) is not a way to read them.
TEST(MohConvert, ListsOfOtherFilesAreNotFollowed) {
  TempDir dir;
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(440, 2, 16000), dir.path() / "a.wav"));
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(440, 2, 16000) + " -c:a aac",
                                   dir.path() / "a.ts"));
  // A control: the listed file converts when opened directly, so the refusals below are due to the
  // lists and not to a bad target.
  ASSERT_TRUE(moh::convert(dir.path() / "a.wav"));
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n";
  // One list is named .mp3, so the refusal cannot rest on the extension. Relative and absolute
  // entries are both tried.
  const std::string files[][2] = {
      {"relative.ffconcat", "ffconcat version 1.0\nfile 'a.wav'\n"},
      {"absolute.ffconcat",
       "ffconcat version 1.0\nfile '" + (dir.path() / "a.wav").string() + "'\n"},
      {"list.mp3", "ffconcat version 1.0\nfile 'a.wav'\n"},
      {"playlist.m3u8", playlist},
  };
  for (const auto& [name, text] : files) {
    auto r = moh::convert(write(dir, name, text));
    ASSERT_FALSE(r) << name;
    // Only the opening is compared, because the reason in brackets may differ from one kind of
    // list to another.
    EXPECT_TRUE(
        r.error().display().starts_with("formato audio non riconosciuto o non supportato ("))
        << name << ": " << r.error().display();
  }
}

TEST(MohConvert, ACutFileGivesWhatItHolds) {
  TempDir dir;
  const auto full = dir.path() / "full.mp3";
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(1000, 4, 44100, 2), full));
  auto bytes = fsutil::read_file(full);
  ASSERT_TRUE(bytes);
  // Half the bytes of a steady 4 s tone hold about half its time. The cut falls anywhere within a
  // frame, and what was decoded before it must still be returned.
  auto r = moh::convert(write(dir, "half.mp3", bytes->substr(0, bytes->size() / 2)));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NEAR(r->secs, 2.0, 0.1);
}

// Samples that are not numbers, or lie absurdly far beyond full scale, count as silence and
// do not spoil the level of the rest.
TEST(MohConvert, SamplesThatAreNotSoundAreSilence) {
  TempDir dir;
  // One period is 16 samples, so the positions replaced below, multiples of 4000, are where the
  // sine passes through zero. Silence there takes nothing away from the level.
  const auto x = sine(1000, 0.5, 16000, 16000);
  auto nan = x;
  nan[4000] = std::numeric_limits<float>::quiet_NaN();
  nan[8000] = std::numeric_limits<float>::infinity();
  nan[12000] = -std::numeric_limits<float>::infinity();
  auto huge = x;  // finite, but their squares are not
  huge[4000] = 1e30f;
  huge[8000] = -3e38f;
  // Close above the limit, while the loud signal at the end of this test peaks at 5e10 and is
  // kept.
  huge[12000] = 1.01e12f;
  std::vector<double> wide(x.begin(), x.end());  // beyond what a float holds
  // The largest float is about 3.4e38, so these values can only be judged as doubles or by what
  // they become when narrowed.
  wide[4000] = 1e300;
  wide[8000] = -1e39;
  wide[12000] = 1e40;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"not numbers", wav::float32(nan, 16000)},
      {"far beyond full scale", wav::float32(huge, 16000)},
      {"beyond a float", wav::float64(wide, 16000)},
  };
  for (const auto& c : cases) {
    auto r = moh::convert(write(dir, "bad.wav", c.file));
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    const auto s = samples_of(r->wav);
    // The lost first sample moves everything by one: input sample 4000 is output sample 3999,
    // hence the - 1 in the checks below.
    ASSERT_EQ(s.size(), 16000u - 1) << c.what;  // the sine's first sample, 0, was trimmed
    // This covers sample 12000 too, which is not probed by itself: left in, its peak would hold
    // the gain down and push the rest towards 0.
    EXPECT_NEAR(measure(s, 16000, 32767.0).rms, 0.1, 0.002) << c.what;
    EXPECT_EQ(s[4000 - 1], 0) << c.what;
    EXPECT_EQ(s[8000 - 1], 0) << c.what;
  }
  // Loud but within reach of the sums: levelled like any other file.
  auto loud = x;
  // Raises the peak to 5e10. The signal must come out at the usual level instead of being taken
  // for silence.
  for (float& v : loud) v *= 1e11f;
  auto r = moh::convert(write(dir, "loud.wav", wav::float32(loud, 16000)));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NEAR(measure(samples_of(r->wav), 16000, 32767.0).rms, 0.1, 0.002);
}

TEST(MohConvert, OnlyTheFirst360SecondsAreDecoded) {
  TempDir dir;
  const auto path = dir.path() / "long.wav";
  // With -n sox reads no input and makes the tone itself, 400 s long, which is 40 s more than is
  // decoded.
  const std::string sox = "sox -n -r 16000 -c 1 -b 16 " +
                          test_support::shell_quoted(path.string()) + " synth 400 sine 440";
  ASSERT_EQ(std::system(sox.c_str()), 0);
  auto d = moh::decode(path);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->rate, 16000u);
  // Decoding stops only after the block that passes the limit, so the count lies above 5,760,000
  // samples, by less than one second.
  EXPECT_GT(d->mono.size(), 360u * 16000);
  EXPECT_LT(d->mono.size(), 360u * 16000 + 16000);  // the rest of one block at most
}

TEST(MohConvert, LongerThanTheCapIsCutWithALongFadeOut) {
  TempDir dir;
  // 301 s is cut and 300 s is exactly the cap, so both give the same number of samples but differ
  // in the truncated flag and the fade.
  for (int secs : {301, 300}) {
    // A square wave of constant magnitude, so every levelled sample is ±0.1.
    std::vector<std::int16_t> square(static_cast<std::size_t>(secs) * 16000);
    // The sign changes every 8 samples. RMS and peak of such a wave are equal, so the gain brings
    // every sample to 0.1, which is written as 0.1 × 32767 = 3277 after rounding.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? 16384 : -16384;
    auto r = moh::convert(write(dir, "long.wav", wav::mono16(square, 16000)));
    ASSERT_TRUE(r) << r.error().display();
    const auto s = samples_of(r->wav);
    ASSERT_EQ(s.size(), 4'800'000u) << secs;
    EXPECT_EQ(r->secs, 300.0f);
    EXPECT_EQ(r->truncated, secs == 301);
    EXPECT_EQ(r->wav.size(), 9'600'044u);
    // A cut file fades out over 2 s, 32000 samples; one that ends by itself over 30 ms, 480
    // samples.
    const std::size_t fade = secs == 301 ? 32000 : 480;
    // The fade is counted back from the last sample: at distance d the gain is d / fade. That
    // gives 1 at the full distance, 0.5 halfway (1638) and 0 at the end.
    const std::size_t end = s.size() - 1;
    EXPECT_EQ(std::abs(s[end - fade]), 3277) << secs;  // untouched: 0.1 of full scale
    EXPECT_EQ(std::abs(s[end - fade / 2]), 1638) << secs;
    EXPECT_EQ(s[end], 0);
  }
}

TEST(MohConvert, AMp3LongerThanTheCapIsCut) {
  TempDir dir;
  const auto path = dir.path() / "long.mp3";
  // Here the signal is also decoded from a lossy format and resampled from 44.1 kHz, yet the cut
  // must still land on exactly 300 s.
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(1000, 301, 44100, 2), path));
  auto r = moh::convert(path);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->secs, 300.0f);
  EXPECT_TRUE(r->truncated);
}

// --- The resampler ---------------------------------------------------------------------------

// The resampler evaluated as written: kernel entries computed where they are needed, every
// weight and sum in the stated precision and order.
std::vector<float> reference_resample(const std::vector<float>& in, std::uint32_t rate) {
  const double pi = std::numbers::pi;
  const double r = 16000.0 / rate;
  // The cutoff in cycles per input sample, 8 % below the lower of the two Nyquist frequencies. At
  // 48 kHz r is 1/3 and c about 0.153; at 8 kHz r is 2 but counts as 1, giving 0.46.
  const double c = std::min(r, 1.0) * 0.5 * 0.92;
  // Half the kernel's width in input samples. It grows as the cutoff falls: about 17.4 at 8 kHz
  // and 52.2 at 48 kHz.
  const double w = 16.0 / (2.0 * c);
  // The table has 512 entries per input sample. The two extra ones leave room for reading entry j
  // + 1 at the outer edge.
  const auto size = static_cast<std::size_t>(std::ceil(512.0 * w)) + 2;
  std::vector<float> memo(size, std::numeric_limits<float>::quiet_NaN());
  auto entry = [&](std::size_t i) {
    // NaN marks an entry not yet computed; no computed entry can be NaN.
    if (std::isnan(memo[i])) {
      const double d = static_cast<double>(i) / 512.0;
      if (d >= w) {
        memo[i] = 0.0f;
      } else {
        const double u = d / w;
        // At distance 0 the quotient would be 0 / 0, so its limit 2c is used instead.
        const double s = 2.0 * c * d == 0.0
                             ? 2.0 * c
                             : 2.0 * c * std::sin(pi * (2.0 * c) * d) / (pi * (2.0 * c) * d);
        // A Blackman window times the sinc; at the centre its three terms add up to 1. Their order
        // matters, since adding them differently could change the last bit.
        memo[i] =
            static_cast<float>((0.5 * std::cos(pi * u) + 0.42 + 0.08 * std::cos(2.0 * pi * u)) * s);
      }
    }
    return memo[i];
  };
  const auto n = static_cast<long long>(in.size());
  // Rounds down, so 3001 samples at 8 kHz give 6002, and two samples at 48 kHz give none.
  std::vector<float> out(static_cast<std::size_t>(std::floor(static_cast<double>(n) * r)));
  for (std::size_t m = 0; m < out.size(); ++m) {
    // The place of output sample m on the input's time scale: at 48 kHz, m = 3 lies at input
    // sample 9.
    const double t = static_cast<double>(m) / r;
    // The window is clipped to the samples that exist. Beyond the ends the input counts as 0, and
    // the weights are not scaled up to make good for it.
    const long long lo = std::max(0LL, static_cast<long long>(std::ceil(t - w)));
    const long long hi = std::min(static_cast<long long>(std::floor(t + w)), n - 1);
    float sum = 0.0f;
    for (long long k = lo; k <= hi && lo < n; ++k) {
      // Interpolates between neighbouring entries: a distance of 1.3 gives x = 665.6, so entry 665
      // weighs 0.4 and entry 666 weighs 0.6.
      const double x = std::abs(t - static_cast<double>(k)) * 512.0;
      const auto j = static_cast<std::size_t>(std::floor(x));
      const auto f = static_cast<float>(x - static_cast<double>(j));
      const float weight = j + 1 >= size ? 0.0f : (1.0f - f) * entry(j) + f * entry(j + 1);
      // Added as floats in ascending order of k. Float addition depends on its order, so another
      // grouping would not match to the bit.
      sum += weight * in[static_cast<std::size_t>(k)];
    }
    out[m] = sum;
  }
  return out;
}

TEST(MohResample, MatchesTheFormulaToTheBit) {
  std::minstd_rand rng(3);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  };
  // Long enough at 48 kHz for the work to be shared out among threads.
  const Case cases[] = {{8000, 3001},  {11025, 4000},    {22050, 5000},
                        {44100, 9000}, {48000, 200'003}, {96000, 7000}};
  for (const auto& c : cases) {
    std::vector<float> in = sine(1000, 0.5, c.rate, c.n);
    // Noise on top of the tone reaches all frequencies, so a wrong kernel entry cannot hide behind
    // a single pitch.
    for (float& v : in) v += noise(rng);
    auto got = moh::resample(in, c.rate);
    ASSERT_TRUE(got);
    const auto want = reference_resample(in, c.rate);
    ASSERT_EQ(got->size(), want.size()) << c.rate;
    EXPECT_EQ(got->size(), static_cast<std::size_t>(std::floor(c.n * (16000.0 / c.rate))));
    std::size_t differ = 0;
    // Compares bytes rather than values, so even 0.0 against -0.0 counts as a difference. Counting
    // first gives one message per rate instead of thousands.
    for (std::size_t i = 0; i < want.size(); ++i)
      if (std::memcmp(&(*got)[i], &want[i], sizeof(float)) != 0) ++differ;
    EXPECT_EQ(differ, 0u) << c.rate;
  }
}

TEST(MohResample, SixteenKilohertzPassesUnchangedAndTooShortIsSilence) {
  const auto in = sine(440, 0.3, 16000, 1234);
  EXPECT_EQ(*moh::resample(in, 16000), in);
  // Two samples at 48 kHz make no output sample.
  auto r = moh::resample({0.5f, 0.5f}, 48000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "il file non contiene audio");
}

TEST(MohResample, ARateBeyondAudioFilesIsRefused) {
  TempDir dir;
  // 20000 samples at 768 kHz last only about 26 ms, yet still make some 416 output samples, enough
  // to convert.
  const auto tone = sine(440, 0.5, 768000, 20000);
  EXPECT_TRUE(moh::convert(write(dir, "fast.wav", test_support::wav::float32(tone, 768000))));
  auto r = moh::convert(write(dir, "bogus.wav", test_support::wav::float32(tone, 2'000'000'000)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "formato audio non riconosciuto o non supportato (frequenza di campionamento di "
            "2000000000 Hz)");
}

TEST(MohResample, ATonePassesWithItsPitchAndLevel) {
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u}) {
    const auto in = sine(1000, 0.5, rate, rate);
    const Measured before = measure(in, rate);
    // The output is always 16 kHz, so it is measured at that rate; using the input rate would
    // report the wrong pitch.
    const Measured after = measure(*moh::resample(in, rate), 16000);
    EXPECT_NEAR(after.hz, 1000, 1) << rate;
    EXPECT_NEAR(after.rms / before.rms, 1.0, 0.01) << rate;
  }
  // Above the new Nyquist frequency nothing comes through (no 7 kHz alias of a 9 kHz tone).
  const Measured alias = measure(*moh::resample(sine(9000, 0.5, 48000, 48000), 48000), 16000);
  // The tone goes in with an RMS of about 0.354, so this asks for a reduction of roughly 45 dB.
  EXPECT_LT(alias.rms, 0.002);
}

// --- From the 16 kHz signal to the file ------------------------------------------------------

TEST(MohFinish, SilenceThresholdIsTheFloatPeak) {
  auto quiet = sine(440, 1.0, 16000, 16000);
  // Brings the peak to at most 0.00009, just under the threshold. As 16-bit samples that would
  // still reach 3, so the test has to be made on the floats.
  for (float& v : quiet) v *= 0.00009f;
  auto r = moh::finish(quiet);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "il file non contiene audio");
  std::vector<float> just(1000, 0.0f);
  // A single sample exactly at the threshold makes the signal count as sound: only a peak below it
  // is silence.
  just[500] = 0.0001f;
  EXPECT_TRUE(moh::finish(just));
  EXPECT_FALSE(moh::finish({}));
}

TEST(MohFinish, QuietEndsAreTrimmed) {
  std::vector<float> x(1000, 0.004f);  // hiss: below 1 % of the peak
  for (int i = 0; i < 2000; ++i) x.push_back(i % 2 ? 0.5f : -0.5f);
  // A sample equal to 1 % of the peak of 0.5 is cut, so only louder ones can mark where the sound
  // starts and ends.
  x.insert(x.end(), 500, -0.005f);  // exactly 1 %: still cut
  auto r = moh::finish(x);
  ASSERT_TRUE(r);
  EXPECT_EQ(samples_of(r->wav).size(), 2000u);
  // 2000 samples / 16000 = 0.125 s: the duration is that of the trimmed signal, not of the input.
  EXPECT_EQ(r->secs, 0.125f);
}

TEST(MohFinish, LevelAndFades) {
  struct Case {
    const char* what;
    std::vector<float> signal;
    std::size_t probe;
    std::int16_t want;  // the probed sample after levelling
  };
  // Even samples are -a and odd ones +a, which is why the probes at 10001 expect a positive value.
  auto square = [](std::size_t n, float a) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = i % 2 ? a : -a;
    return x;
  };
  auto spiked = square(20000, 0.05f);
  // RMS alone would ask for a gain near 2 and lift the spike to about 1.6. Limited to 1.1125, the
  // spike becomes 0.89 × 32767 = 29163 and its neighbours 0.0556 × 32767 = 1823.
  spiked[10000] = 0.8f;  // RMS about 0.05: the peak limits the gain to 0.89 / 0.8
  // The probes lie mid-signal, far from the fades of 480 samples, so they show the gain alone.
  const Case cases[] = {
      {"quiet: raised to RMS 0.1", square(20000, 0.01f), 10001, 3277},
      {"loud: lowered to RMS 0.1", square(20000, 1.0f), 10001, 3277},
      {"peak-limited", spiked, 10000, 29163},
      {"peak-limited, the rest", spiked, 10001, 1823},
  };
  for (const auto& c : cases) {
    auto r = moh::finish(c.signal);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(samples_of(r->wav)[c.probe], c.want) << c.what;
  }

  // 600 samples: 300 in, 300 out; the first and last are 0.
  auto r = moh::finish(square(600, 0.5f));
  ASSERT_TRUE(r);
  auto s = samples_of(r->wav);
  ASSERT_EQ(s.size(), 600u);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(std::abs(s[150]), 1638);  // 0.1 × 150/300
  EXPECT_EQ(std::abs(s[299]), 3266);  // 0.1 × 299/300
  // Sample 300 is 299 steps from the last one, so the fade-out mirrors the fade-in and the two
  // middle samples are equal.
  EXPECT_EQ(std::abs(s[300]), 3266);
  EXPECT_EQ(std::abs(s[599 - 150]), 1638);
  EXPECT_EQ(s[599], 0);
  // A single sample has no fade.
  r = moh::finish({0.3f});
  ASSERT_TRUE(r);
  EXPECT_EQ(samples_of(r->wav), std::vector<std::int16_t>{3277});
}

// --- WAV writer and preview -----------------------------------------------------------------

TEST(MohWav, HeaderAndQuantisation) {
  const std::string one_second = moh::wav_bytes(std::vector<float>(16000, 0.0f), 16000);
  ASSERT_EQ(one_second.size(), 32044u);
  std::string head = "RIFF";
  // Header sizes are plain numbers here, not derived from the output's length as in samples_of(),
  // so a file of the wrong length cannot agree with itself.
  wav::u32(head, 32036);
  head += "WAVEfmt ";
  wav::u32(head, 16);
  wav::u16(head, 1);
  wav::u16(head, 1);
  wav::u32(head, 16000);
  wav::u32(head, 32000);
  wav::u16(head, 2);
  wav::u16(head, 16);
  head += "data";
  wav::u32(head, 32000);
  EXPECT_EQ(one_second.substr(0, 44), head);
  // No samples still give a complete header.
  EXPECT_EQ(moh::wav_bytes({}, 8000).size(), 44u);

  // Values are limited to ±1, multiplied by 32767 and rounded with halves going away from zero:
  // 0.5 gives 16383.5 and so 16384. NaN becomes 0 and infinity full scale.
  const std::vector<float> in = {0.5f,
                                 -0.5f,
                                 1.0f,
                                 -1.0f,
                                 1.5f,
                                 -7.0f,
                                 0.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
  const std::vector<std::int16_t> want = {16384, -16384, 32767, -32767, 32767, -32767, 0, 0, 32767};
  EXPECT_EQ(moh::read_pcm16_mono(moh::wav_bytes(in, 16000).substr(44)), want);
  // The low byte comes first, so 01 80 is 0x8001, or -32767. The odd third byte makes no sample
  // and is dropped.
  EXPECT_EQ(moh::read_pcm16_mono(std::string("\x01\x80\x02", 3)),
            std::vector<std::int16_t>{-32767});
}

std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    // Old bits run off the top of acc without harm, as at most 6 unused bits are ever needed
    // again.
    acc = acc << 6 | static_cast<std::uint32_t>(alphabet.find(ch));
    bits += 6;
    // Two characters bring 12 bits: one byte goes out and 4 bits wait for the next character.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The WAV file inside a preview's data URL.
std::string previewed(const std::filesystem::path& p, std::uint32_t secs = 30) {
  auto url = moh::preview_data_url(p, secs);
  // Errors come back as text too, so the refusal tests can compare a single string.
  if (!url) return "error: " + url.error().display();
  const std::string prefix = "data:audio/wav;base64,";
  EXPECT_TRUE(url->starts_with(prefix));
  return base64_decode(std::string_view(*url).substr(prefix.size()));
}

TEST(MohPreview, ReadsTheDataOfPlainMonoPcm) {
  TempDir dir;
  const std::vector<std::int16_t> pcm = {0, 1000, -1000, 32767, -32768, 5};
  // Same as the input except that -32768 returns as -32767: the writer's range is symmetric.
  const std::vector<std::int16_t> back = {0, 1000, -1000, 32767, -32767, 5};
  const std::string fmt = wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 16));
  const std::string data = wav::chunk("data", wav::pcm16(pcm));
  struct Case {
    const char* what;
    std::string file;
  };
  // Chunks between "fmt " and data have to be stepped over. "abc" has an odd length, so a reader
  // that forgot the pad byte would look for the next header one byte too early.
  const Case cases[] = {
      {"plain", wav::riff({fmt, data})},
      {"LIST between fmt and data", wav::riff({fmt, wav::chunk("LIST", "INFOISFT"), data})},
      {"odd chunk with its pad byte", wav::riff({fmt, wav::chunk("junk", "abc"), data})},
      {"a later fmt replaces an earlier one",
       wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 2, 44100, 16)), fmt, data})},
      {"a short fmt is passed over", wav::riff({fmt, wav::chunk("fmt ", "short"), data})},
  };
  for (const auto& c : cases) {
    const std::string got = previewed(write(dir, "p.wav", c.file));
    EXPECT_EQ(
        moh::read_pcm16_mono(std::string_view(got).substr(std::min<std::size_t>(44, got.size()))),
        back)
        << c.what;
    // Bytes 24 to 27 of the header hold the rate: 40 1F 00 00 is 0x1F40 = 8000. The source's rate
    // is kept and nothing is resampled to 16 kHz.
    EXPECT_EQ(got.substr(24, 4), std::string("\x40\x1f\0\0", 4)) << c.what;  // 8000 Hz
  }
  // A data chunk that claims more than the file holds is read to the end of the file.
  std::string cut = wav::riff({fmt, wav::chunk("data", wav::pcm16(pcm))});
  // The file ends with 12 bytes of samples preceded by their 4-byte size, so this index is the
  // size's low byte. It now claims 100 bytes where 12 follow.
  cut[cut.size() - 2 * pcm.size() - 4] = 100;
  EXPECT_EQ(moh::read_pcm16_mono(previewed(write(dir, "cut.wav", cut)).substr(44)), back);
}

TEST(MohPreview, RefusesWhatIsNotMono16BitPcm) {
  TempDir dir;
  const std::string data = wav::chunk("data", wav::pcm16({1, 2, 3, 4}));
  struct Case {
    const char* what;
    std::string file;
  };
  // The rows "not RIFF" and "not WAVE" are padded to 28 bytes so that their tags, not their
  // length, get them refused. Data ahead of "fmt " fails because its format is not yet known when
  // it is reached.
  const Case cases[] = {
      {"stereo", wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 2, 16000, 16)), data})},
      {"8-bit", wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, 8)), data})},
      {"24-bit", wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, 24)), data})},
      {"float", wav::riff({wav::chunk("fmt ", wav::fmt_body(3, 1, 16000, 32)), data})},
      {"ADPCM", wav::riff({wav::chunk("fmt ", wav::fmt_body(0x11, 1, 16000, 4)), data})},
      {"data before fmt", wav::riff({data, wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, 16))})},
      {"no data", wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, 16))})},
      {"only a short fmt", wav::riff({wav::chunk("fmt ", "short"), data})},
      {"not RIFF", "RIFX" + wav::riff({}).substr(4) + std::string(16, '\0')},
      {"not WAVE", std::string("RIFF\x04\0\0\0AVI ", 12) + std::string(16, '\0')},
      {"shorter than 20 bytes", wav::riff({}).substr(0, 12) + "fmt "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(previewed(write(dir, "p.wav", c.file)),
              "error: formato audio non riconosciuto o non supportato (WAV inatteso)")
        << c.what;
  // A file that cannot be opened keeps its own message and is not reported as an unexpected WAV.
  EXPECT_EQ(previewed(dir.path() / "missing.wav"),
            "error: file non leggibile: No such file or directory");
}

TEST(MohPreview, KeepsTheFirstSeconds) {
  TempDir dir;
  struct Case {
    std::uint32_t rate, secs, keep;
  };
  // At the default of 30 s, 60 s at 8 kHz keep 30 × 8000 = 240,000 samples, while the 10 s and 20
  // s files are kept whole.
  const Case cases[] = {{16000, 10, 160'000}, {8000, 60, 240'000}, {8000, 20, 160'000}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(c.rate) * c.secs);
    // A rising ramp, unlike a constant or a short wave, would betray a start that is off by even
    // one sample.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i % 2000);
    const std::string got = previewed(write(dir, "p.wav", wav::mono16(pcm, c.rate)));
    // Passing the rate makes samples_of() check that the header sizes describe the shortened data,
    // not the original file.
    const auto s = samples_of(got, c.rate);
    ASSERT_EQ(s.size(), c.keep) << c.rate << " " << c.secs;
    EXPECT_TRUE(std::equal(s.begin(), s.end(), pcm.begin())) << c.rate << " " << c.secs;
  }
}

}  // namespace
