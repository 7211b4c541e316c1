// Export from and import into the favourites store, in the exchange file's
// terms (core/Exchange.h). Every statement runs on query slot 0 of the store,
// like the window's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "core/Exchange.h"

class TADO;

// What reading the library does with the samples' stored tests: decode
// them, where tests that cannot be read raise QuorvelError naming the
// sample (an export never loses them silently); leave them out (a listing
// needs none); or decode them and give a sample whose tests cannot be read
// its `testsError` instead (a test run fails that favourite alone).
enum class TestsReading { Refuse, Skip, Report };

// The whole library: categories by ascending id, each with its samples by
// ascending id (the tree's order); titles and names exactly as stored.
// Samples that belong to no stored category (left by older versions or
// outside edits) follow, in one category per lost category id named
// kLostCategoryPrefix and the id ("丢失的分类 7"), and are counted in
// `orphanedSamples`. Each of the three reads one consistent state of the
// file.
ExchangeLibrary ReadLibrary(TADO& store, TestsReading tests = TestsReading::Refuse);

// The start of the name of a category made for samples whose category is
// lost: 丢失的分类 and a space, in code page 936.
inline constexpr const char* kLostCategoryPrefix = "\xB6\xAA\xCA\xA7\xB5\xC4\xB7\xD6\xC0\xE0 ";

// One category, by its id as decimal text (a category node's data). Raises
// QuorvelError when no category has that id (any more).
ExchangeLibrary ReadCategoryById(TADO& store, const std::string& categoryId,
                                 TestsReading tests = TestsReading::Refuse);

// The first category (lowest id) whose name is exactly `name`. Raises
// QuorvelError when there is none.
ExchangeLibrary ReadCategoryByName(TADO& store, const std::string& name,
                                   TestsReading tests = TestsReading::Refuse);

// The suffix that marks an imported sample whose title was taken: （导入） in
// code page 936.
inline constexpr const char* kImportedTitleSuffix = "\xA3\xA8\xB5\xBC\xC8\xEB\xA3\xA9";

// Raised by ImportLibrary when asked to stop; nothing was added.
class ImportStopped : public QuorvelError {
 public:
  ImportStopped() : QuorvelError(messages::Tr("The import was stopped; the library is as it was")) {}
};

struct ImportSummary {
  std::size_t categoriesAdded = 0;
  std::size_t samplesAdded = 0;
  std::size_t skipped = 0;  // identical to a sample already in the category
  std::size_t renamed = 0;  // added under a title with the suffix
  std::size_t escapedFields = 0;  // texts of the file in the escaped form
  std::size_t testsMerged = 0;    // skipped samples that took cases of the file into their tests
};

// Adds `library` to the store in one transaction: either all of it is added
// or, when a statement fails or `stop` (when given) turns true, nothing (the
// failure, or ImportStopped, is raised). Nothing stored is changed or
// deleted. Importing the same file again adds nothing. The file is compared
// with the library as it stood before the import:
// - the n-th category of a name in the file goes into the n-th stored
//   category of exactly that name (by ascending id), or into a new one when
//   the library has fewer, so that a library with repeated category names
//   comes back as it was;
// - a sample is skipped when that category already holds the same record
//   under its title, or under its title renamed as below (from an earlier
//   import of the same file);
// - the tests of an added sample are added with it; a skipped sample takes
//   the file's cases that its stored tests lack (none are removed), and
//   the expected output when it has none;
// - titles stay unique across the library: a sample whose title the library
//   already uses, in any category, or that an earlier sample of this import
//   took, is added with kImportedTitleSuffix appended (then "（导入2）",
//   "（导入3）"... while that is taken, or is a title the file itself holds),
//   because the store's commands treat a title as unique across the
//   library: deleting or overwriting one sample goes for every sample of its
//   title. The title before the suffix is cut short, between two
//   characters, where the suffix would pass kExchangeTitleMaxBytes, and a
//   lone lead byte at its end is left out, so that the suffix always shows.
// The time taken grows in step with the size of the library and the file,
// also when thousands of samples share one title.
ImportSummary ImportLibrary(TADO& store, const ExchangeLibrary& library, const std::atomic<bool>* stop = nullptr);

// The tests of the sample with id `sampleId` (decimal text); none when it
// has none. Raises QuorvelError when the stored tests cannot be read.
SampleTests ReadSampleTests(TADO& store, const std::string& sampleId);

// Sets the sample's tests; empty tests delete them.
void WriteSampleTests(TADO& store, const std::string& sampleId, const SampleTests& tests);

// Every stored sample that has tests, with its record text, in one reading
// transaction. Tests that cannot be read come with `error` set instead.
struct StoredTests {
  std::string sampleId;
  std::string record;
  SampleTests tests;
  std::string error;
};
std::vector<StoredTests> ReadAllTests(TADO& store);
