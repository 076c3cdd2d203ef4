// Hold-music settings and commands without an engine: moh.json, which music is set, its
// preview, choosing a file and going back to the default.
#include "core/app/prefs/moh.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/prefs/moh_convert.hpp"

#include <gtest/gtest.h>

#include "support/audio_files.hpp"
#include "support/command_fixture.hpp"

namespace {

using test_support::CommandFixture;
using test_support::entry_names;

// Checks how hold music is recorded, read back, previewed, replaced and removed. Two things on
// disk have to agree: moh.json names a file, and that file lies in the engine folder; if either is
// missing or unfit, the status is this default text. Tests place the two by hand through the
// fixture, or let moh_choose and install_moh create them, then read both the command's answer and
// the folder's contents. With no engine running, what is on disk is the whole outcome.
constexpr const char* kDefault = R"(ok {"custom":false,"name":"","secs":0.0,"truncated":false})";

// A file that cannot be read gives a marker text, so a comparison fails with a readable message
// and a missing result is never dereferenced.
std::string read(const std::filesystem::path& p) {
  auto t = fsutil::read_file(p);
  return t ? *t : "(missing)";
}

// Source recordings live in a temporary folder of their own, so listings of the engine folder show
// just what the commands and put() left there.
struct Moh : CommandFixture {
  std::filesystem::path engine_dir() const { return dir.path() / "engine"; }
  void put(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(fsutil::replace_file(engine_dir() / name, bytes));
  }
  void settings(std::string_view text) {
    ASSERT_TRUE(fsutil::replace_file(dir.path() / "moh.json", text));
  }
  // An audio file of `secs` of a tone, made by ffmpeg outside the data folder.
  std::filesystem::path tone(const std::string& name, double secs) {
    const auto p = sources.path() / name;
    // An expectation, since a function that returns a value cannot use ASSERT_TRUE.
    EXPECT_TRUE(test_support::ffmpeg(test_support::sine_input(1000, secs, 44100, 2), p));
    return p;
  }
  // Queues one answer and calls at once, so several choices in a row stay in step with their
  // dialogs.
  std::string choose(const std::filesystem::path& p) {
    shell.dialog_answers.push_back(std::optional<std::filesystem::path>(p));
    return call("moh_choose");
  }
  test_support::TempDir sources;
};

TEST(MohSettings, StatusIsCustomOnlyWhenTheFileIsThere) {
  struct Case {
    const char* settings;  // null: no moh.json
    bool file_there;
    const char* want;
  };
  // An unknown key such as "x" is ignored, but a missing "secs" or a repeated "file" makes the
  // whole record invalid, even when both copies hold the same name.
  const Case cases[] = {
      {nullptr, false, kDefault},
      {R"({"file":"moh-custom-5.wav","name":"Jazz.mp3","secs":12.5,"x":1})", true,
       R"(ok {"custom":true,"name":"Jazz.mp3","secs":12.5,"truncated":false})"},
      {R"({"file":"moh-custom-5.wav","name":"Jazz.mp3","secs":12.5})", false, kDefault},
      {R"({"file":"moh-custom-5.wav","name":"Jazz.mp3"})", true, kDefault},
      {R"({"file":"moh-custom-5.wav","file":"moh-custom-5.wav","name":"J","secs":1})", true,
       kDefault},
      {"not json", true, kDefault},
  };
  for (const auto& c : cases) {
    Moh fx;
    if (c.settings) fx.settings(c.settings);
    // Four bytes are enough: the status asks whether the file is there and does not check that it
    // is playable.
    if (c.file_there) fx.put("moh-custom-5.wav", "RIFF");
    EXPECT_EQ(fx.call("moh_status"), c.want) << (c.settings ? c.settings : "none");
    // The loader and the command must agree. Making a std::string compares the texts; two plain
    // pointers would compare addresses.
    EXPECT_EQ(load_moh(fx.state->data_dir).has_value(), std::string(c.want) != kDefault);
  }
}

// moh.json is a file anyone may have edited: only a name the install gives is taken, so that
// no other file, in the engine directory or beyond it, is read as the hold music.
TEST(MohSettings, OnlyANameTheInstallGivesIsTaken) {
  struct Case {
    std::string file;  // as moh.json names it; a file is put where it points
    bool custom;
  };
  test_support::TempDir elsewhere;
  // Accepted names are the prefix, digits, at most one further dash with digits, and ".wav". So
  // "moh-custom-1700000000-2.wav" passes, while "moh-custom-1-2-3.wav" and "moh-custom-1-.wav" do
  // not.
  const Case cases[] = {
      {"moh-custom-1700000000.wav", true},
      {"moh-custom-1700000000-2.wav", true},
      {"moh-custom-0.wav", true},
      {"../secret.wav", false},
      {"../moh-custom-1.wav", false},
      {"sub/moh-custom-1.wav", false},
      {"moh-custom-1.wav/../moh.wav", false},
      {(elsewhere.path() / "moh-custom-1.wav").string(), false},
      {"moh.wav", false},
      {"engine.log", false},
      {"moh-custom-.wav", false},
      {"moh-custom-1.mp3", false},
      {"moh-custom-1-.wav", false},
      {"moh-custom-1-2-3.wav", false},
      {"moh-custom-notes.wav", false},
      {"moh-custom-1.wav\\x", false},
      {" moh-custom-1.wav", false},
  };
  for (const auto& c : cases) {
    Moh fx;
    // Joining with an absolute path drops the left side, so that row's file lands in the other
    // temporary folder.
    const auto target = fx.engine_dir() / c.file;
    // Makes "sub", and also a folder called moh-custom-1.wav, through which the "/../" row can be
    // resolved.
    std::filesystem::create_directories(target.parent_path());
    // A real sound file stands at every target, so a refusal comes from the name and not from a
    // missing or broken file.
    ASSERT_TRUE(fsutil::replace_file(target, test_support::wav::mono16({0, 100, -100}, 16000)));
    fx.settings(json::dump(json::Value{{"file", c.file}, {"name", "x"}, {"secs", 1}}));
    EXPECT_EQ(load_moh(fx.state->data_dir).has_value(), c.custom) << c.file;
    EXPECT_EQ(fx.call("moh_status") == kDefault, !c.custom) << c.file;
  }
}

TEST(MohPreview, PlaysTheCustomFileElseTheDefaultResource) {
  Moh fx;
  const std::string prefix = "ok \"data:audio/wav;base64,";
  // The default music is a 16-bit mono file shorter than the preview: it comes back whole.
  const std::string resource = read(fx.shell.resources / "sounds" / "moh.wav");
  // A plain WAV header takes 44 bytes, so anything longer holds some sound as well.
  ASSERT_GT(resource.size(), 44u);
  EXPECT_EQ(fx.call("moh_preview"), prefix + text::base64(resource) + "\"");

  fx.put("moh-custom-9.wav", test_support::wav::mono16({0, 100, -100}, 16000));
  fx.settings(R"({"file":"moh-custom-9.wav","name":"x","secs":1})");
  EXPECT_EQ(fx.call("moh_preview"),
            prefix + text::base64(test_support::wav::mono16({0, 100, -100}, 16000)) + "\"");

  namespace wav = test_support::wav;
  // Well formed but with two channels. A custom file that is present and unsuitable is reported,
  // with no silent return to the default music.
  fx.put("moh-custom-9.wav", wav::riff({wav::chunk("fmt ", wav::fmt_body(1, 2, 16000, 16)),
                                        wav::chunk("data", wav::pcm16({1, 2}))}));
  EXPECT_EQ(fx.call("moh_preview"),
            "fail formato audio non riconosciuto o non supportato (WAV inatteso)");
  // moh.json still names the removed file, so the preview turns to the default resource, and the
  // error below is about that one.
  std::filesystem::remove(fx.engine_dir() / "moh-custom-9.wav");
  fx.shell.resources = fx.dir.path() / "nowhere";
  EXPECT_EQ(fx.call("moh_preview"), "fail file non leggibile: No such file or directory");
  // With no resource folder set, the message names the resource where the case above gave a system
  // error.
  fx.shell.resources.clear();
  EXPECT_EQ(fx.call("moh_preview"), "fail risorsa non trovata: resources/sounds/moh.wav");
}

TEST(MohChoose, WithoutAnEngineTheChoiceIsStoredForTheNextStart) {
  Moh fx;
  fx.put("moh.wav", "default");
  fx.put("engine.log", "log");
  fx.put("moh-custom-1.wav", "old");
  // Shares the prefix of the custom files but has another extension; the listing at the end shows
  // it removed too.
  fx.put("moh-custom-notes.txt", "stray");
  fx.settings(R"({"file":"moh-custom-1.wav","name":"old.mp3","secs":3})");
  const auto source = fx.tone("Musica d'attesa.mp3", 2);
  // Converting the source directly gives the reference: the installed file must match these bytes
  // exactly.
  const auto converted = moh::convert(source);
  ASSERT_TRUE(converted);
  EXPECT_NEAR(converted->secs, 2.0, 0.01);
  // The length is a float, so its expected text is made by the same conversion; writing "2.0" by
  // hand could miss digits left by the encoding.
  const std::string secs = json::dump(json::f32_value(converted->secs));
  const std::string view =
      R"({"custom":true,"name":"Musica d'attesa.mp3","secs":)" + secs + R"(,"truncated":false})";

  EXPECT_EQ(fx.choose(source), "ok " + view);
  ASSERT_EQ(fx.shell.dialogs_seen.size(), 1u);
  const FileDialog& d = fx.shell.dialogs_seen[0];
  EXPECT_EQ(d.title, "Musica di attesa");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Audio (MP3, WAV, FLAC, OGG, M4A)");
  EXPECT_EQ(d.filters[0].extensions,
            (std::vector<std::string>{"mp3", "wav", "flac", "ogg", "oga", "m4a", "aac"}));

  auto stored = load_moh(fx.state->data_dir);
  ASSERT_TRUE(stored);
  // The middle of the name depends on the clock, so just its two ends can be checked.
  EXPECT_TRUE(stored->file.starts_with("moh-custom-")) << stored->file;
  EXPECT_TRUE(stored->file.ends_with(".wav")) << stored->file;
  // Checks the exact layout: two spaces of indent, this key order and no newline at the end.
  EXPECT_EQ(read(fx.dir.path() / "moh.json"), "{\n  \"file\": \"" + stored->file +
                                                  "\",\n  \"name\": \"Musica d'attesa.mp3\",\n"
                                                  "  \"secs\": " +
                                                  secs + "\n}");
  // The converted music is what conversion gives; the other custom files are gone, nothing
  // else is touched.
  EXPECT_EQ(read(fx.engine_dir() / stored->file), converted->wav);
  // In byte order "-" sorts before ".", which puts the custom file ahead of moh.wav.
  EXPECT_EQ(entry_names(fx.engine_dir()),
            (std::vector<std::filesystem::path>{"engine.log", stored->file, "moh.wav"}));
  // Reads the choice back from disk and must give the same text as moh_choose did.
  EXPECT_EQ(fx.call("moh_status"), "ok " + view);
}

TEST(MohChoose, CancelDialogFailureAndBadFilesChangeNothing) {
  Moh fx;
  fx.put("moh-custom-1.wav", "old");
  // Nothing refers to this one. It shows that a failed choice does not run the clean-up a
  // successful one does.
  fx.put("moh-custom-2.wav", "left over");
  const std::string settings = R"({"file":"moh-custom-1.wav","name":"old.mp3","secs":3})";
  fx.settings(settings);
  const auto silent = fx.sources.path() / "silenzio.wav";
  ASSERT_TRUE(test_support::ffmpeg("-f lavfi -i anullsrc=r=8000:cl=mono -t 1", silent));
  // The name says MP3 but the content is text, and it is the content that decides.
  ASSERT_TRUE(fsutil::replace_file(fx.sources.path() / "testo.mp3", "non è musica"));

  struct Case {
    const char* what;
    // The dialog's own result type, so a cancel, a dialog error and a path all fit in one table.
    std::expected<std::optional<std::filesystem::path>, std::string> answer;
    std::string want;
  };
  const Case cases[] = {
      {"cancel", std::optional<std::filesystem::path>{}, "ok null"},
      {"dialog", std::unexpected(std::string("La finestra di scelta dei file non è disponibile")),
       "fail La finestra di scelta dei file non è disponibile"},
      {"silent", std::optional(silent), "fail il file non contiene audio"},
      {"not audio", std::optional(fx.sources.path() / "testo.mp3"),
       "fail formato audio non riconosciuto o non supportato (Invalid argument)"},
      {"missing", std::optional(fx.sources.path() / "sparito.mp3"),
       "fail file non leggibile: No such file or directory"},
  };
  for (const auto& c : cases) {
    fx.shell.dialog_answers.push_back(c.answer);
    EXPECT_EQ(fx.call("moh_choose"), c.want) << c.what;
    // Compared as raw text, so even rewriting the same settings in another layout would show up.
    EXPECT_EQ(read(fx.dir.path() / "moh.json"), settings) << c.what;
    EXPECT_EQ(entry_names(fx.engine_dir()),
              (std::vector<std::filesystem::path>{"moh-custom-1.wav", "moh-custom-2.wav"}))
        << c.what;
  }
}

TEST(MohChoose, EveryInstallHasAFileOfItsOwn) {
  Moh fx;
  // Files left where this second's name would be (an engine that never answered) are not
  // written over.
  std::vector<std::string> leftovers;
  // Covers the next second as well, in case the clock moves on before the install. At 1700000000
  // the names taken would end in 1700000000.wav and 1700000001.wav.
  for (auto secs : {now_secs(), now_secs() + 1}) {
    leftovers.push_back(std::string(moh::kCustomPrefix) + std::to_string(secs) + ".wav");
    fx.put(leftovers.back(), "left over");
  }
  auto first = install_moh(*fx.state, "RIFF-first", "first", 1);
  ASSERT_TRUE(first) << first.error();
  for (const auto& l : leftovers) EXPECT_NE(first->file, l);
  EXPECT_EQ(read(fx.engine_dir() / first->file), "RIFF-first");
  // Installs within one second each get a name of their own.
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    auto s = install_moh(*fx.state, "RIFF" + std::to_string(i), "m" + std::to_string(i), 1);
    ASSERT_TRUE(s) << s.error();
    names.push_back(s->file);
    EXPECT_EQ(read(fx.engine_dir() / s->file), "RIFF" + std::to_string(i));
    // Exactly one file remains after each install: the one before it is gone, and so are the
    // leftovers.
    EXPECT_EQ(entry_names(fx.engine_dir()), std::vector<std::filesystem::path>{s->file});
  }
  // Comparing neighbours is enough, as the file from two installs back is already deleted and its
  // name clashes with nothing.
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]);
  EXPECT_EQ(load_moh(fx.state->data_dir)->name, "m3");
}

TEST(MohReset, WithoutAnEngineEverythingCustomGoes) {
  Moh fx;
  fx.put("moh.wav", "default");
  fx.put("moh-custom-1.wav", "a");
  // Removed because of its prefix, although its name could never be accepted as hold music.
  fx.put("moh-custom-notes.txt", "b");
  fx.put("config", "c");
  fx.settings(R"({"file":"moh-custom-1.wav","name":"old.mp3","secs":3})");
  EXPECT_EQ(fx.call("moh_reset"), "ok null");
  EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "moh.json"));
  EXPECT_EQ(entry_names(fx.engine_dir()),
            (std::vector<std::filesystem::path>{"config", "moh.wav"}));
  EXPECT_EQ(fx.call("moh_status"), kDefault);
  // Nothing to reset is no failure either.
  EXPECT_EQ(fx.call("moh_reset"), "ok null");
  // Even a missing engine folder counts as already reset.
  std::filesystem::remove_all(fx.engine_dir());
  EXPECT_EQ(fx.call("moh_reset"), "ok null");
}

}  // namespace
