#include "core/LibraryExchange.h"

#include <map>
#include <set>
#include <utility>

#include "codepage/CodePage.h"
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

ExchangeLibrary ReadOne(TADO& store, const StoredCategory& category) {
  ExchangeLibrary library;
  library.categories.push_back({category.name, ReadSamples(store, category.id)});
  return library;
}

// The n-th title offered for a sample whose title is taken: （导入）, then
// （导入2）, （导入3）... A title is at most kExchangeTitleMaxBytes bytes, or
// the library could not be exported and imported again: where the suffix
// would not fit, the title is cut short first, between two characters.
std::string RenamedTitle(const std::string& title, std::size_t n) {
  static const std::string suffix = kImportedTitleSuffix;
  const std::string open = suffix.substr(0, suffix.size() - 2);  // （导入
  const std::string close = suffix.substr(suffix.size() - 2);    // ）
  const std::string mark = open + (n > 1 ? std::to_string(n) : std::string()) + close;
  return std::string(codepage::CharacterPrefix(title, kExchangeTitleMaxBytes - mark.size())) + mark;
}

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
  });
  return library;
}

ExchangeLibrary ReadCategoryById(TADO& store, const std::string& categoryId) {
  ExchangeLibrary library;
  store.RunReading([&] {
    store.RunSQL(0, TStatement::SelectGroup, {categoryId}, false);
    if (store.NoRows()) {
      throw QuorvelError("The category is no longer in the library (another window may have deleted it)");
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
    throw QuorvelError("There is no category named \"" + name + "\"");
  });
  return library;
}

ImportSummary ImportLibrary(TADO& store, const ExchangeLibrary& library) {
  ImportSummary summary;
  summary.escapedFields = library.escapedFields;
  store.RunInTransaction([&] {
    // The library as it stands before the import.
    const std::vector<StoredCategory> categories = ReadCategories(store);
    std::map<std::string, std::string> firstIdByName;
    std::map<std::string, std::set<std::pair<std::string, std::string>>> samplesById;  // (title, record)
    std::set<std::string> titles;  // every stored title, in any category
    for (const StoredCategory& category : categories) {
      firstIdByName.emplace(category.name, category.id);
      auto& held = samplesById[category.id];
      for (ExchangeSample& sample : ReadSamples(store, category.id)) {
        titles.insert(sample.title);
        held.emplace(std::move(sample.title), std::move(sample.record));
      }
    }
    static const std::set<std::pair<std::string, std::string>> kNone;
    std::set<std::string> added;  // titles given by this import

    for (const ExchangeCategory& category : library.categories) {
      std::string id;
      if (const auto found = firstIdByName.find(category.name); found != firstIdByName.end()) {
        id = found->second;
      } else {
        store.RunSQL(0, TStatement::InsertGroup, {category.name}, true);
        id = store.LastInsertId();
        ++summary.categoriesAdded;
      }
      const auto heldIt = samplesById.find(id);
      const auto& held = heldIt != samplesById.end() ? heldIt->second : kNone;

      for (const ExchangeSample& sample : category.samples) {
        bool skip = held.count({sample.title, sample.record}) > 0;
        std::string title = sample.title;
        if (!skip && titles.count(sample.title) > 0) {
          // Taken: the first free renamed title, unless one of the renamed
          // titles already holds this very sample (the file came in before).
          for (std::size_t n = 1;; ++n) {
            title = RenamedTitle(sample.title, n);
            if (held.count({title, sample.record}) > 0) {
              skip = true;
              break;
            }
            if (titles.count(title) == 0 && added.count(title) == 0) break;
          }
        }
        if (skip) {
          ++summary.skipped;
          continue;
        }
        if (title != sample.title) ++summary.renamed;
        store.AddSample(title, sample.record, id);
        added.insert(title);
        ++summary.samplesAdded;
      }
    }
  });
  return summary;
}
