#include "core/LibraryExchange.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "core/TestRun.h"
#include "favourites/CLS_ADO.h"

namespace {

// A category id as read, without the blanks around it (by the same rule as
// the window's other trimmed inputs).
std::string Trimmed(const std::string& text) { return std::string(TrimBlanks(text)); }

struct StoredCategory {
  std::string id;  // decimal text, trimmed
  std::string name;
};

// The categories in ascending id order, as the tree lists them.
std::vector<StoredCategory> ReadCategories(TADO& store) {
  std::vector<StoredCategory> categories;
  store.RunSQL(0, TStatement::SelectGroups, {}, false);
  if (store.NoRows()) return categories;
  for (; !store.EndReached(); store.Next()) {
    categories.push_back({Trimmed(store.FieldText("id")), store.FieldText("title")});
  }
  return categories;
}

// The stored tests of every sample that has some, by sample id, as stored;
// none when they are not wanted.
std::unordered_map<std::string, std::string> ReadTestTexts(TADO& store, TestsReading reading = TestsReading::Refuse) {
  std::unordered_map<std::string, std::string> texts;
  if (reading == TestsReading::Skip) return texts;
  store.RunSQL(0, TStatement::SelectAllSampleTests, {}, false);
  for (; !store.EndReached(); store.Next()) texts[Trimmed(store.FieldText("sampleid"))] = store.TakeFieldText("tests");
  return texts;
}

// The tests of a sample, decoded; a text that cannot be read is an error
// that names the sample, never tests silently lost, or with
// TestsReading::Report the sample's testsError.
void AttachTests(ExchangeSample& sample, const std::string& text, TestsReading reading) {
  try {
    sample.tests = DecodeTests(text);
  } catch (const ExchangeError& error) {
    if (reading != TestsReading::Report) {
      throw QuorvelError(
          messages::TrFormat("The tests of the favourite \"{1}\" cannot be read: {2}", {sample.title, error.what()}));
    }
    sample.tests = {};
    sample.testsError = messages::TrFormat("cannot be read: {1}", {error.what()});
  }
}

struct StoredSample {
  std::string id;
  ExchangeSample sample;
};

// A category's samples with their ids; with `tests`, each with its tests.
std::vector<StoredSample> ReadStoredSamples(TADO& store, const std::string& categoryId,
                                            const std::unordered_map<std::string, std::string>* tests,
                                            TestsReading reading = TestsReading::Refuse) {
  std::vector<StoredSample> samples;
  store.RunSQL(0, TStatement::SelectGroupSamples, {categoryId}, false);
  if (store.NoRows()) return samples;
  for (; !store.EndReached(); store.Next()) {
    StoredSample& s = samples.emplace_back();
    s.id = Trimmed(store.FieldText("id"));
    s.sample.title = store.FieldText("title");
    s.sample.record = store.FieldText("disp");
  }
  if (tests != nullptr) {
    for (StoredSample& s : samples) {
      if (const auto found = tests->find(s.id); found != tests->end()) AttachTests(s.sample, found->second, reading);
    }
  }
  return samples;
}

std::vector<ExchangeSample> ReadSamples(TADO& store, const std::string& categoryId,
                                        const std::unordered_map<std::string, std::string>& tests,
                                        TestsReading reading) {
  std::vector<ExchangeSample> samples;
  for (StoredSample& s : ReadStoredSamples(store, categoryId, &tests, reading)) samples.push_back(std::move(s.sample));
  return samples;
}

// Samples of no stored category, as (lost category id, sample), by id.
std::vector<std::pair<std::string, ExchangeSample>> ReadOrphans(
    TADO& store, const std::unordered_map<std::string, std::string>* tests, TestsReading reading) {
  std::vector<std::pair<std::string, ExchangeSample>> orphans;
  std::vector<std::string> ids;
  store.RunSQL(0, TStatement::SelectOrphanSamples, {}, false);
  if (store.NoRows()) return orphans;
  for (; !store.EndReached(); store.Next()) {
    ExchangeSample sample;
    sample.title = store.FieldText("title");
    sample.record = store.FieldText("disp");
    ids.push_back(Trimmed(store.FieldText("id")));
    orphans.push_back({Trimmed(store.FieldText("groupid")), std::move(sample)});
  }
  if (tests != nullptr) {
    for (std::size_t i = 0; i < orphans.size(); ++i) {
      if (const auto found = tests->find(ids[i]); found != tests->end()) {
        AttachTests(orphans[i].second, found->second, reading);
      }
    }
  }
  return orphans;
}

ExchangeLibrary ReadOne(TADO& store, const StoredCategory& category, TestsReading reading) {
  ExchangeLibrary library;
  const auto tests = ReadTestTexts(store, reading);
  library.categories.push_back({category.name, ReadSamples(store, category.id, tests, reading)});
  return library;
}

// ---------------------------------------------------------------- renamed titles

// （导入 and ） of the suffix: the n-th title offered for a sample whose title
// is taken ends in （导入）, then （导入2）, （导入3）...
const std::string kMarkOpen = std::string(kImportedTitleSuffix).substr(0, 6);
const std::string kMarkClose = std::string(kImportedTitleSuffix).substr(6);

std::string Mark(std::uint64_t n) { return kMarkOpen + (n > 1 ? std::to_string(n) : std::string()) + kMarkClose; }

constexpr std::size_t kPlainMarkBytes = 8;  // （导入）
// Marks carry at most 19 digits (n below 10^19).
constexpr std::size_t kMostMarkDigits = 19;

// The start of `title` that goes before a mark of `markBytes` bytes: whole
// characters within kExchangeTitleMaxBytes bytes with the mark, and never a
// lead byte at the end with no trail byte after it, which would take the
// mark's first byte as its trail byte and hide the mark.
std::string_view Stem(std::string_view title, std::size_t markBytes) {
  std::string_view stem = codepage::CharacterPrefix(title, kExchangeTitleMaxBytes - markBytes);
  if (!stem.empty() && codepage::IsLeadByte(static_cast<unsigned char>(stem.back())) &&
      codepage::CharacterPrefix(stem, stem.size() - 1).size() == stem.size() - 1) {
    stem.remove_suffix(1);
  }
  return stem;
}

// The bytes of the mark that `title` ends with, as import makes them; 0 when
// it ends with none.
std::size_t MarkBytesAtEnd(std::string_view title) {
  if (!title.ends_with(kMarkClose)) return 0;
  const std::size_t digitsEnd = title.size() - kMarkClose.size();
  std::size_t digitsStart = digitsEnd;
  while (digitsStart > 0 && title[digitsStart - 1] >= '0' && title[digitsStart - 1] <= '9') --digitsStart;
  const std::string_view digits = title.substr(digitsStart, digitsEnd - digitsStart);
  if (digits.size() > kMostMarkDigits || (!digits.empty() && (digits[0] == '0' || digits == "1"))) return 0;
  if (!title.substr(0, digitsStart).ends_with(kMarkOpen)) return 0;
  return kMarkOpen.size() + digits.size() + kMarkClose.size();
}

// A sample as the import compares it: category id, title (or the title
// before its mark) and record, all viewing strings that outlive the import.
struct SampleKey {
  std::string_view category;
  std::string_view title;
  std::string_view record;
  bool operator==(const SampleKey&) const = default;
};
struct SampleKeyHash {
  std::size_t operator()(const SampleKey& key) const {
    const std::hash<std::string_view> hash;
    std::size_t h = hash(key.category);
    h = h * 1000003u ^ hash(key.title);
    return h * 1000003u ^ hash(key.record);
  }
};

// The library as it stood before the import, indexed so that each sample of
// the file is placed in constant time (for titles of usual length).
class ImportIndex {
 public:
  // Takes in one stored sample of category `category`, whose id is `id`.
  void AddStored(std::string_view category, std::string_view title, std::string_view record, std::string_view id) {
    taken_.insert(std::string(title));
    exact_.insert({{category, title, record}, id});
    if (const std::size_t markBytes = MarkBytesAtEnd(title); markBytes > 0) {
      renamed_[{category, title.substr(0, title.size() - markBytes), record}].push_back({markBytes, id});
      mostMarkBytes_ = std::max(mostMarkBytes_, markBytes);
    }
  }
  // A title stored outside the categories (a lost one's sample): only taken.
  void AddTitle(std::string_view title) { taken_.insert(std::string(title)); }
  void AddFileTitle(std::string_view title) { fileTitles_.insert(title); }

  // The id of the sample under which category `category` already holds
  // `record` under `title` or under `title` renamed by an earlier import;
  // empty when it holds none.
  std::string_view Holds(std::string_view category, std::string_view title, std::string_view record) const {
    if (const auto found = exact_.find({category, title, record}); found != exact_.end()) return found->second;
    if (mostMarkBytes_ == 0) return {};
    // Stems only get shorter as the mark gets longer; a title short enough
    // for the longest mark has one stem for all.
    std::size_t previous = std::string_view::npos;
    for (std::size_t markBytes = mostMarkBytes_; markBytes >= kPlainMarkBytes; --markBytes) {
      const std::string_view stem = Stem(title, markBytes);
      if (stem.size() == previous) continue;
      previous = stem.size();
      const auto found = renamed_.find({category, stem, record});
      if (found == renamed_.end()) continue;
      for (const auto& [bytes, id] : found->second) {
        if (Stem(title, bytes) == stem) return id;
      }
    }
    return {};
  }

  // The title a new sample titled `title` gets: its own while the library
  // does not use it, else the first free renamed one. Each (stem, mark
  // length) remembers how far its numbers are used, so that thousands of
  // samples of one title take linear time, not quadratic.
  std::string Claim(const std::string& title) {
    if (taken_.insert(title).second) return title;
    for (std::size_t digits = 0; digits <= kMostMarkDigits; ++digits) {
      // Marks of one length: （导入） alone, then 2-9, 10-99, ...
      std::uint64_t first = 1, last = 1;
      if (digits > 0) {
        last = 9;
        for (std::size_t d = 1; d < digits; ++d) last = last * 10 + 9;
        first = digits == 1 ? 2 : last / 10 + 1;
      }
      const std::size_t markBytes = kPlainMarkBytes + digits;
      const std::string_view stem = Stem(title, markBytes);
      std::uint64_t& next = nextNumber_[std::string(stem) + static_cast<char>(markBytes)];
      next = std::max(next, first);
      for (; next <= last; ++next) {
        std::string candidate = std::string(stem) + Mark(next);
        if (fileTitles_.count(candidate) == 0 && taken_.insert(candidate).second) return candidate;
      }
    }
    throw QuorvelError(messages::TrFormat("No free title is left for \"{1}\"", {title}));
  }

 private:
  // (category, title, record) -> the id of the first such sample.
  std::unordered_map<SampleKey, std::string_view, SampleKeyHash> exact_;
  // (category, title before the mark, record) -> the mark lengths seen,
  // each with its sample's id.
  std::unordered_map<SampleKey, std::vector<std::pair<std::size_t, std::string_view>>, SampleKeyHash> renamed_;
  std::size_t mostMarkBytes_ = 0;
  std::unordered_set<std::string> taken_;           // stored titles and titles given by the import
  std::unordered_set<std::string_view> fileTitles_;  // the file's own titles
  std::unordered_map<std::string, std::uint64_t> nextNumber_;
};

}  // namespace

// One reading transaction: the file is one state of the library even while
// another window saves.
ExchangeLibrary ReadLibrary(TADO& store, TestsReading reading) {
  ExchangeLibrary library;
  store.RunReading([&] {
    const auto tests = ReadTestTexts(store, reading);
    // All categories are read before the first sample query reuses the slot.
    for (const StoredCategory& category : ReadCategories(store)) {
      library.categories.push_back({category.name, ReadSamples(store, category.id, tests, reading)});
    }
    std::string lostId;
    for (auto& [id, sample] : ReadOrphans(store, &tests, reading)) {
      if (library.orphanedSamples == 0 || id != lostId) {
        lostId = id;
        library.categories.push_back({kLostCategoryPrefix + id, {}});
      }
      library.categories.back().samples.push_back(std::move(sample));
      ++library.orphanedSamples;
    }
  });
  return library;
}

ExchangeLibrary ReadCategoryById(TADO& store, const std::string& categoryId, TestsReading reading) {
  ExchangeLibrary library;
  store.RunReading([&] {
    store.RunSQL(0, TStatement::SelectGroup, {categoryId}, false);
    if (store.NoRows()) {
      throw QuorvelError(
          messages::Tr("The category is no longer in the library (another window may have deleted it)"));
    }
    library = ReadOne(store, {Trimmed(categoryId), store.FieldText("title")}, reading);
  });
  return library;
}

ExchangeLibrary ReadCategoryByName(TADO& store, const std::string& name, TestsReading reading) {
  ExchangeLibrary library;
  store.RunReading([&] {
    for (const StoredCategory& category : ReadCategories(store)) {
      if (category.name == name) {
        library = ReadOne(store, category, reading);
        return;
      }
    }
    throw QuorvelError(messages::TrFormat("There is no category named \"{1}\"", {name}));
  });
  return library;
}

ImportSummary ImportLibrary(TADO& store, const ExchangeLibrary& library, const std::atomic<bool>* stop) {
  ImportSummary summary;
  summary.escapedFields = library.escapedFields;
  auto checkStop = [stop] {
    if (stop && stop->load(std::memory_order_relaxed)) throw ImportStopped();
  };
  store.RunInTransaction([&] {
    // The library as it stands before the import. The index views these
    // strings, which stay in place (a deque never moves its elements).
    struct Stored {
      std::string category;
      StoredSample sample;
    };
    std::deque<Stored> stored;
    const auto storedTests = ReadTestTexts(store);
    std::deque<std::string> categoryIds;  // new categories' ids, viewed by the index
    std::map<std::string, std::vector<std::string>> idsByName;  // in ascending id order
    ImportIndex index;
    for (const StoredCategory& category : ReadCategories(store)) {
      checkStop();
      idsByName[category.name].push_back(category.id);
      for (StoredSample& sample : ReadStoredSamples(store, category.id, nullptr)) {
        const Stored& s = stored.emplace_back(Stored{category.id, std::move(sample)});
        index.AddStored(s.category, s.sample.sample.title, s.sample.sample.record, s.sample.id);
      }
    }
    std::deque<std::string> orphanTitles;
    for (auto& orphan : ReadOrphans(store, nullptr, TestsReading::Skip)) {
      index.AddTitle(orphanTitles.emplace_back(std::move(orphan.second.title)));
    }
    for (const ExchangeCategory& category : library.categories) {
      for (const ExchangeSample& sample : category.samples) index.AddFileTitle(sample.title);
    }

    std::map<std::string, std::size_t> seenByName;  // file categories of each name so far
    for (const ExchangeCategory& category : library.categories) {
      checkStop();
      const std::size_t nth = seenByName[category.name]++;
      std::vector<std::string>& ids = idsByName[category.name];
      if (nth >= ids.size()) {
        store.RunSQL(0, TStatement::InsertGroup, {category.name}, true);
        ids.push_back(store.LastInsertId());
        ++summary.categoriesAdded;
      }
      const std::string_view id = categoryIds.emplace_back(ids[nth]);

      for (const ExchangeSample& sample : category.samples) {
        checkStop();
        if (const std::string_view held = index.Holds(id, sample.title, sample.record); !held.empty()) {
          ++summary.skipped;
          // The sample is there already; cases of the file it lacks are
          // added to its tests.
          if (!sample.tests.Empty()) {
            const std::string heldId(held);
            const auto found = storedTests.find(heldId);
            ExchangeSample current{sample.title, {}};
            if (found != storedTests.end()) AttachTests(current, found->second, TestsReading::Refuse);
            SampleTests merged = std::move(current.tests);
            if (MergeTests(merged, sample.tests)) {
              WriteSampleTests(store, heldId, merged);
              ++summary.testsMerged;
            }
          }
          continue;
        }
        const std::string title = index.Claim(sample.title);
        if (title != sample.title) ++summary.renamed;
        store.AddSample(title, sample.record, std::string(id));
        if (!sample.tests.Empty()) WriteSampleTests(store, store.LastInsertId(), sample.tests);
        ++summary.samplesAdded;
      }
    }
  });
  return summary;
}

SampleTests ReadSampleTests(TADO& store, const std::string& sampleId) {
  store.RunSQL(0, TStatement::SelectSampleTests, {sampleId}, false);
  if (store.NoRows()) return {};
  try {
    return DecodeTests(store.FieldText("tests"));
  } catch (const ExchangeError& error) {
    throw QuorvelError(messages::TrFormat("The tests of this favourite cannot be read: {1}", {error.what()}));
  }
}

void WriteSampleTests(TADO& store, const std::string& sampleId, const SampleTests& tests) {
  if (tests.Empty()) {
    store.RunSQL(0, TStatement::DeleteSampleTests, {sampleId}, true);
  } else {
    store.RunSQL(0, TStatement::SaveSampleTests, {sampleId, EncodeTests(tests)}, true);
  }
}

std::vector<StoredTests> ReadAllTests(TADO& store) {
  std::vector<StoredTests> all;
  store.RunReading([&] {
    std::vector<std::pair<std::string, std::string>> texts;
    store.RunSQL(0, TStatement::SelectAllSampleTests, {}, false);
    for (; !store.EndReached(); store.Next()) {
      texts.emplace_back(Trimmed(store.FieldText("sampleid")), store.TakeFieldText("tests"));
    }
    for (auto& [id, text] : texts) {
      StoredTests& entry = all.emplace_back();
      entry.sampleId = id;
      store.RunSQL(0, TStatement::SelectSample, {id}, false);
      if (!store.NoRows()) entry.record = store.FieldText("disp");
      try {
        entry.tests = DecodeTests(text);
      } catch (const ExchangeError& error) {
        entry.error = error.what();
      }
    }
  });
  return all;
}
