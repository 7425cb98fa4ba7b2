#include "vexa/content/bundle_reader.h"
#include "vexa/content/member_name.h"

#include "bundle_gen/bundle_gen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace vexa::content {
namespace {

using testing::BundleSpec;
using testing::GeneratedBundle;
using testing::ZipMember;
using testing::ZipMethod;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

BundleResult<ReadBundle> read(const std::string& zip, std::string_view code = "TEST", std::int64_t version = 1) {
  return read_bundle(bytes_of(zip), code, version);
}

TEST(BundleReader, ReadsAGeneratedBundle) {
  BundleSpec spec;
  spec.images = 3;
  spec.handout_form = testing::HandoutForm::Docs;
  const GeneratedBundle generated = testing::generate_bundle(spec);
  auto bundle = read(generated.zip());
  ASSERT_TRUE(bundle) << describe(bundle.error());
  EXPECT_EQ(bundle->contents.data.as_object().at("exam_code"), "TEST");
  EXPECT_EQ(bundle->contents.images, 3u);
  EXPECT_FALSE(bundle->contents.files_reused);
  EXPECT_EQ(bundle->contents.image_map.at("pics/img2.png"), "img2.png");
  ASSERT_EQ(bundle->kept.size(), 5u);  // 3 images, 2 handout documents, in archive order
  EXPECT_TRUE(bundle->kept[0].is_image);
  EXPECT_EQ(bundle->kept[0].rel, "pics/img0.png");
  EXPECT_EQ(bundle->kept[0].data, generated.members[0].data);
  EXPECT_FALSE(bundle->kept[3].is_image);
  EXPECT_EQ(bundle->kept[3].file, "h0.json");
  EXPECT_EQ(bundle->kept[3].rel, "");
}

TEST(BundleReader, KeepsOnlySafeNamesAndNeverTheirFolders) {
  auto bundle = read(testing::fixture_zip("unsafe-names", BundleSpec{}));
  ASSERT_TRUE(bundle) << describe(bundle.error());
  std::vector<std::string> files;
  for (const KeptMember& member : bundle->kept) files.push_back(member.file);
  // The generated images, then "images/../../up.png" stored flat as "up.png"; "../../x.png",
  // "/abs.png", "images/a\\b.png" and "images/.hidden.png" are skipped.
  EXPECT_EQ(files, (std::vector<std::string>{"img0.png", "img1.png", "img2.png", "img3.png", "up.png"}));
  EXPECT_EQ(bundle->contents.image_map.at("../../up.png"), "up.png");
  EXPECT_FALSE(bundle->contents.image_map.contains("a\\b.png"));
  EXPECT_FALSE(bundle->contents.image_map.contains(".hidden.png"));
}

TEST(BundleReader, SameLastComponentIsKeptTwiceAndTheMapTakesTheLater) {
  GeneratedBundle generated = testing::generate_bundle(BundleSpec{.images = 0, .handouts = 0});
  generated.members.push_back(ZipMember{"images/a/p.png", "first"});
  generated.members.push_back(ZipMember{"images/b/p.png", "second"});
  generated.members.push_back(ZipMember{"images/a/p.png", "third"});
  auto bundle = read(generated.zip());
  ASSERT_TRUE(bundle) << describe(bundle.error());
  EXPECT_EQ(bundle->contents.images, 3u);
  EXPECT_EQ(bundle->contents.image_map.size(), 2u);
  ASSERT_EQ(bundle->kept.size(), 3u);
  EXPECT_EQ(bundle->kept[2].data, "third");
}

TEST(BundleReader, TheLastDataJsonWins) {
  GeneratedBundle generated = testing::generate_bundle(BundleSpec{});
  std::vector<ZipMember> members = generated.all_members();
  generated.data["exam_code"] = "LATER";
  members.push_back(ZipMember{"data.json", json::write_json(generated.data)});
  auto bundle = read_bundle(bytes_of(testing::write_zip(members)), "LATER", 1);
  ASSERT_TRUE(bundle) << describe(bundle.error());
}

// Each broken archive with the error it must give.
TEST(BundleReader, RefusesBrokenArchives) {
  BundleSpec spec;
  spec.version = 3;
  struct Case {
    std::string name;
    BundleError want;
  } cases[] = {
      {"no-data-json", BundleError::missing_data()},
      {"float-version", BundleError::wrong_bundle("TEST v3", "TEST v-1")},
      {"entry-declared-too-large", BundleError::archive("entry too large")},
      // "entry-inflates-past-cap" (256 MiB of zeros) runs once, in the importer's file test.
      {"bzip2-member", BundleError::archive("Compression method not supported")},
      {"encrypted-member", BundleError::archive("Encryption method not supported")},
  };
  for (const Case& c : cases) {
    auto bundle = read(testing::fixture_zip(c.name, spec), "TEST", 3);
    ASSERT_FALSE(bundle) << c.name;
    EXPECT_EQ(bundle.error(), c.want) << c.name << ": " << describe(bundle.error());
  }
}

TEST(BundleReader, ChecksTheRequestedExamAndVersion) {
  const std::string zip = testing::generate_bundle(BundleSpec{}).zip();
  EXPECT_EQ(read(zip, "TEST", 2).error(), BundleError::wrong_bundle("TEST v2", "TEST v1"));
  EXPECT_EQ(read(zip, "OTHER", 1).error(), BundleError::wrong_bundle("OTHER v1", "TEST v1"));

  GeneratedBundle generated = testing::generate_bundle(BundleSpec{});
  generated.data["exam_code"] = 5;
  generated.data.erase("version");
  EXPECT_EQ(read(generated.zip()).error(), BundleError::wrong_bundle("TEST v1", " v-1"));

  for (const char* code : {"", "../TEST", "a/b", ".TEST", "TE ST"}) {
    EXPECT_EQ(read(zip, code).error(), BundleError::invalid("exam code")) << code;
  }
}

TEST(BundleReader, SizeLimitsCountEveryMember) {
  // Eight members declaring 256 MiB each reach 2 GiB exactly; a directory member declaring one
  // byte more passes the limit.
  std::vector<ZipMember> members;
  for (int i = 0; i < 8; ++i) {
    // Deflated: a stored member's sizes must agree, a deflated one may inflate to less.
    ZipMember big{"skip/big" + std::to_string(i), "x", ZipMethod::Deflate};
    big.declared_size = kMaxEntryBytes;
    members.push_back(std::move(big));
  }
  auto within = read_archive_members(bytes_of(testing::write_zip(members)));
  EXPECT_TRUE(within) << describe(within.error());
  ZipMember dir{"dir/", ""};
  dir.declared_size = 1;
  members.push_back(dir);
  EXPECT_EQ(read_archive_members(bytes_of(testing::write_zip(members))).error(),
            BundleError::archive("bundle too large"));
}

// Members whose data inflates past their declared size: the read cap stops one at the entry
// limit, and the real sizes count towards the bundle limit (small limits keep this quick).
TEST(BundleReader, LyingSizesCannotGetPastTheLimits) {
  const ArchiveLimits limits{.max_entry = 1000, .max_total = 2500};
  auto member = [](std::string name, std::uint64_t zeros, std::uint64_t declared) {
    ZipMember m{std::move(name), ""};
    m.zero_fill = zeros;
    m.declared_size = declared;
    return m;
  };
  auto read_with = [&](const std::vector<ZipMember>& members) {
    return read_archive_members(bytes_of(testing::write_zip(members)), limits);
  };
  // Exactly at the entry limit is fine, even when declared smaller; one byte more is not.
  auto at_limit = read_with({member("images/a.png", 1000, 10)});
  ASSERT_TRUE(at_limit) << describe(at_limit.error());
  EXPECT_EQ(at_limit->kept.at(0).data.size(), 1000u);
  EXPECT_EQ(read_with({member("images/a.png", 1001, 10)}).error(), BundleError::archive("entry too large"));
  EXPECT_EQ(read_with({member("images/a.png", 1, 1001)}).error(), BundleError::archive("entry too large"));
  // Three members of 900 real bytes declaring 1 each pass the total of 2500.
  EXPECT_EQ(read_with({member("a", 900, 1), member("b", 900, 1), member("c", 900, 1)}).error(),
            BundleError::archive("bundle too large"));
  EXPECT_TRUE(read_with({member("a", 900, 1), member("b", 900, 1)}));
}

TEST(BundleReader, ReportsDamageWithTheReadersOwnMessages) {
  EXPECT_EQ(read("not a zip at all").error().kind, BundleError::Kind::Archive);
  EXPECT_EQ(read("").error().kind, BundleError::Kind::MissingData);  // an empty archive

  // data.json that is not JSON: the JSON reader's message.
  auto not_json = read(testing::write_zip({ZipMember{"data.json", "{\"exam\":"}}));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, BundleError::Kind::Invalid);
  EXPECT_FALSE(not_json.error().text.empty());

  // Damaged deflate data: reading fails (Io), the archive itself opened.
  std::string zip = testing::write_zip({ZipMember{"images/x.png", std::string(5000, 'x') + "tail"}});
  const std::size_t data_at = 30 + std::string_view("images/x.png").size();
  zip[data_at] = static_cast<char>(0xff);
  zip[data_at + 1] = static_cast<char>(0xff);
  auto damaged = read(zip);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, BundleError::Kind::Io) << describe(damaged.error());
}

}  // namespace
}  // namespace vexa::content
