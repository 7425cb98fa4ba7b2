// vexa-bundle-gen: writes a generated exam bundle (or one of the broken fixtures) to a file.
//
//   vexa-bundle-gen --out FILE [--code TEST] [--version 1] [--exam-id ID] [--subjects 2]
//                   [--topics-per-subject 2] [--subtopics-per-topic 2] [--questions 12]
//                   [--options-per-question 4] [--images 4] [--image-bytes 96] [--handouts 2]
//                   [--handout-form index|docs] [--handout-ids readable|uuid] [--content-ids readable|uuid] [--fixture NAME]
//                   [--stems formulas]
//   vexa-bundle-gen --list-fixtures
#include "bundle_gen/bundle_gen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Returns 2 so that callers can end with `return usage()`, keeping a bad command line apart from a
// failed run, which exits with 1.
int usage() {
  std::cerr << "usage: vexa-bundle-gen --out FILE [--code C] [--version N] [--exam-id ID] [--subjects N]\n"
               "         [--topics-per-subject N] [--subtopics-per-topic N] [--questions N]\n"
               "         [--options-per-question N] [--images N] [--image-bytes N] [--handouts N]\n"
               "         [--handout-form index|docs] [--handout-ids readable|uuid] [--content-ids readable|uuid] [--fixture NAME]\n"
               "         [--stems formulas]\n"
               "       vexa-bundle-gen --list-fixtures\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa::testing;
  BundleSpec spec;
  std::string out;
  std::string fixture;
  // spec.exam_id already holds a default, so its content cannot tell whether the option was given.
  bool exam_id_given = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      // The one option without a value, so it is handled before the value is fetched. It ends the
      // run without needing --out.
      if (arg == "--list-fixtures") {
        for (std::string_view name : fixture_names()) std::cout << name << '\n';
        return 0;
      }
      if (i + 1 >= argc) return usage();
      // Takes the next argument whatever it looks like: "--out --code" sets out to "--code". The
      // increment makes the loop step over the pair.
      const std::string value = argv[++i];
      // An unknown option, or a listed choice with a value it does not accept, falls through to
      // usage(). A number that cannot be parsed makes std::stoi throw instead, which ends in the
      // catch block with exit code 1. A repeated option overwrites the earlier value.
      if (arg == "--out") out = value;
      else if (arg == "--code") spec.code = value;
      else if (arg == "--version") spec.version = std::stoll(value);
      else if (arg == "--exam-id") { spec.exam_id = value; exam_id_given = true; }
      else if (arg == "--subjects") spec.subjects = std::stoi(value);
      else if (arg == "--topics-per-subject") spec.topics_per_subject = std::stoi(value);
      else if (arg == "--subtopics-per-topic") spec.subtopics_per_topic = std::stoi(value);
      else if (arg == "--questions") spec.questions = std::stoi(value);
      else if (arg == "--options-per-question") spec.options_per_question = std::stoi(value);
      else if (arg == "--images") spec.images = std::stoi(value);
      else if (arg == "--image-bytes") spec.image_bytes = std::stoi(value);
      else if (arg == "--handouts") spec.handouts = std::stoi(value);
      else if (arg == "--handout-ids" && (value == "readable" || value == "uuid"))
        spec.handout_ids = value == "uuid" ? HandoutIds::Uuid : HandoutIds::Readable;
      else if (arg == "--content-ids" && (value == "readable" || value == "uuid"))
        spec.content_ids = value == "uuid" ? ContentIds::Uuid : ContentIds::Readable;
      else if (arg == "--handout-form" && (value == "index" || value == "docs"))
        spec.handout_form = value == "index" ? HandoutForm::Index : HandoutForm::Docs;
      else if (arg == "--fixture") fixture = value;
      else if (arg == "--stems" && value == "formulas") spec.formula_stems = true;
      else return usage();
    }
    if (out.empty()) return usage();
    // Done after the loop so that the order of options does not matter: "--code ABC" alone gives
    // "exam-ABC".
    if (!exam_id_given) spec.exam_id = "exam-" + spec.code;

    // The whole archive is built before any file is opened, so an unknown fixture name leaves an
    // existing target untouched.
    const std::string bytes = fixture.empty() ? generate_bundle(spec).zip() : fixture_zip(fixture, spec);
    // Written beside the target and moved over it, so a reader never sees half a bundle.
    const std::filesystem::path target(out);
    // The suffix keeps the temporary file in the target's directory, so the rename does not have
    // to cross file systems.
    const std::filesystem::path temporary = target.string() + ".vtmp";
    {
      // The inner scope closes the stream before the rename. Binary mode keeps newline bytes from
      // being translated on platforms that do so.
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The stream keeps its failure state, so this one test also catches a failed open or write.
      if (!file.flush()) {
        std::cerr << "vexa-bundle-gen: cannot write " << temporary << '\n';
        return 1;
      }
    }
    // Replaces an existing target; a failure throws and is reported below.
    std::filesystem::rename(temporary, target);
    std::cout << "wrote " << out << " (" << bytes.size() << " bytes)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vexa-bundle-gen: " << e.what() << '\n';
    return 1;
  }
}
