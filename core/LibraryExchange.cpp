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

std::vector<ExchangeSample> ReadSamples(TADO& store, const std::string& categoryId) {
  std::vector<ExchangeSample> samples;
  store.RunSQL(0, TStatement::SelectGroupSamples, {categoryId}, false);
  if (store.NoRows()) return samples;
  for (; !store.EndReached(); store.Next()) samples.push_back({store.FieldText("title"), store.FieldText("disp")});
  return samples;
}

// Samples of no stored category, as (lost category id, sample), by id.
std::vector<std::pair<std::string, ExchangeSample>> ReadOrphans(TADO& store) {
  std::vector<std::pair<std::string, ExchangeSample>> orphans;
  store.RunSQL(0, TStatement::SelectOrphanSamples, {}, false);
  if (store.NoRows()) return orphans;
  for (; !store.EndReached(); store.Next()) {
    orphans.push_back({Trimmed(store.FieldText("groupid")), {store.FieldText("title"), store.FieldText("disp")}});
  }
  return orphans;
}

ExchangeLibrary ReadOne(TADO& store, const StoredCategory& category) {
  ExchangeLibrary library;
  library.categories.push_back({category.name, ReadSamples(store, category.id)});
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
  // Takes in one stored sample of category `category`.
  void AddStored(std::string_view category, std::string_view title, std::string_view record) {
    taken_.insert(std::string(title));
    exact_.insert({category, title, record});
    if (const std::size_t markBytes = MarkBytesAtEnd(title); markBytes > 0) {
      renamed_[{category, title.substr(0, title.size() - markBytes), record}] |= 1u << (markBytes - kPlainMarkBytes);
      mostMarkBytes_ = std::max(mostMarkBytes_, markBytes);
    }
  }
  // A title stored outside the categories (a lost one's sample): only taken.
  void AddTitle(std::string_view title) { taken_.insert(std::string(title)); }
  void AddFileTitle(std::string_view title) { fileTitles_.insert(title); }

  // Category `category` already holds `record` under `title` or under
  // `title` renamed by an earlier import.
  bool Holds(std::string_view category, std::string_view title, std::string_view record) const {
    if (exact_.count({category, title, record}) > 0) return true;
    if (mostMarkBytes_ == 0) return false;
    // Stems only get shorter as the mark gets longer; a title short enough
    // for the longest mark has one stem for all.
    std::size_t previous = std::string_view::npos;
    for (std::size_t markBytes = mostMarkBytes_; markBytes >= kPlainMarkBytes; --markBytes) {
      const std::string_view stem = Stem(title, markBytes);
      if (stem.size() == previous) continue;
      previous = stem.size();
      const auto found = renamed_.find({category, stem, record});
      if (found == renamed_.end()) continue;
      for (std::size_t bytes = kPlainMarkBytes; bytes <= mostMarkBytes_; ++bytes) {
        if ((found->second >> (bytes - kPlainMarkBytes) & 1u) && Stem(title, bytes) == stem) return true;
      }
    }
    return false;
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
  std::unordered_set<SampleKey, SampleKeyHash> exact_;
  // (category, title before the mark, record) -> the mark lengths seen, as
  // bits counted from kPlainMarkBytes.
  std::unordered_map<SampleKey, std::uint32_t, SampleKeyHash> renamed_;
  std::size_t mostMarkBytes_ = 0;
  std::unordered_set<std::string> taken_;           // stored titles and titles given by the import
  std::unordered_set<std::string_view> fileTitles_;  // the file's own titles
  std::unordered_map<std::string, std::uint64_t> nextNumber_;
};

}  // namespace

// One reading transaction: the file is one state of the library even while
// another window saves.
ExchangeLibrary ReadLibrary(TADO& store) {
  ExchangeLibrary library;
  store.RunReading([&] {
    // All categories are read before the first sample query reuses the slot.
    for (const StoredCategory& category : ReadCategories(store)) {
      library.categories.push_back({category.name, ReadSamples(store, category.id)});
    }
    std::string lostId;
    for (auto& [id, sample] : ReadOrphans(store)) {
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

ExchangeLibrary ReadCategoryById(TADO& store, const std::string& categoryId) {
  ExchangeLibrary library;
  store.RunReading([&] {
    store.RunSQL(0, TStatement::SelectGroup, {categoryId}, false);
    if (store.NoRows()) {
      throw QuorvelError(
          messages::Tr("The category is no longer in the library (another window may have deleted it)"));
    }
    library = ReadOne(store, {Trimmed(categoryId), store.FieldText("title")});
  });
  return library;
}

ExchangeLibrary ReadCategoryByName(TADO& store, const std::string& name) {
  ExchangeLibrary library;
  store.RunReading([&] {
    for (const StoredCategory& category : ReadCategories(store)) {
      if (category.name == name) {
        library = ReadOne(store, category);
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
      ExchangeSample sample;
    };
    std::deque<Stored> stored;
    std::deque<std::string> categoryIds;  // new categories' ids, viewed by the index
    std::map<std::string, std::vector<std::string>> idsByName;  // in ascending id order
    ImportIndex index;
    for (const StoredCategory& category : ReadCategories(store)) {
      checkStop();
      idsByName[category.name].push_back(category.id);
      for (ExchangeSample& sample : ReadSamples(store, category.id)) {
        const Stored& s = stored.emplace_back(Stored{category.id, std::move(sample)});
        index.AddStored(s.category, s.sample.title, s.sample.record);
      }
    }
    std::deque<std::string> orphanTitles;
    for (auto& orphan : ReadOrphans(store)) index.AddTitle(orphanTitles.emplace_back(std::move(orphan.second.title)));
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
        if (index.Holds(id, sample.title, sample.record)) {
          ++summary.skipped;
          continue;
        }
        const std::string title = index.Claim(sample.title);
        if (title != sample.title) ++summary.renamed;
        store.AddSample(title, sample.record, std::string(id));
        ++summary.samplesAdded;
      }
    }
  });
  return summary;
}
