// Export from and import into the favourites store, in the exchange file's
// terms (core/Exchange.h). Every statement runs on query slot 0 of the store,
// like the window's own.
#pragma once

#include <cstddef>
#include <string>

#include "core/Exchange.h"

class TADO;

// The whole library: categories by ascending id, each with its samples by
// ascending id (the tree's order); titles and names exactly as stored. Each
// of the three reads one consistent state of the file.
ExchangeLibrary ReadLibrary(TADO& store);

// One category, by its id as decimal text (a category node's data). Raises
// QuorvelError when no category has that id (any more).
ExchangeLibrary ReadCategoryById(TADO& store, const std::string& categoryId);

// The first category (lowest id) whose name is exactly `name`. Raises
// QuorvelError when there is none.
ExchangeLibrary ReadCategoryByName(TADO& store, const std::string& name);

// The suffix that marks an imported sample whose title was taken: （导入） in
// code page 936.
inline constexpr const char* kImportedTitleSuffix = "\xA3\xA8\xB5\xBC\xC8\xEB\xA3\xA9";

struct ImportSummary {
  std::size_t categoriesAdded = 0;
  std::size_t samplesAdded = 0;
  std::size_t skipped = 0;  // identical to a sample already in the category
  std::size_t renamed = 0;  // added under a title with the suffix
  std::size_t escapedFields = 0;  // texts of the file in the escaped form
};

// Adds `library` to the store in one transaction: either all of it is added
// or, when a statement fails, nothing (the failure is raised). Nothing stored
// is changed or deleted. The file is compared with the library as it stood
// before the import:
// - a category goes into the first stored category of exactly its name, or
//   into a new one when there is none;
// - a sample is skipped when that category already holds the same record
//   under its title (or under its title with the suffix, from an earlier
//   import of the same file);
// - a sample whose title the library already uses, in any category, is added
//   with kImportedTitleSuffix appended (then "（导入2）", "（导入3）"... while
//   that is taken too), because the store's commands treat a title as
//   unique across the library: deleting or overwriting one sample goes for
//   every sample of its title. Where the title with the suffix would pass
//   kExchangeTitleMaxBytes, the title is cut short at a character boundary
//   so that it fits.
ImportSummary ImportLibrary(TADO& store, const ExchangeLibrary& library);
