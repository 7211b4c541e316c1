// Power cuts: each favourites command, as the window issues it, is cut off
// at every write, truncate, sync and delete it makes, and once more right
// after it returned. A command that returned must survive; one that was cut
// off must be there whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "favourites/CLS_ADO.h"
#include "favourites/PowerCutVfs.h"

namespace {

using S = TStatement;

// The whole library as text: categories in order, each with its samples.
std::string Dump() {
  TADO store("reg.mdb");
  store.OpenQueries(1);
  std::string dump;
  store.RunReading([&] {
    store.RunSQL(0, S::SelectGroups, {}, false);
    std::vector<std::pair<std::string, std::string>> groups;
    for (; !store.EndReached(); store.Next()) groups.emplace_back(store.FieldText("id"), store.FieldText("title"));
    for (const auto& [id, title] : groups) {
      dump += id + ":" + title + "[";
      store.RunSQL(0, S::SelectGroupSamples, {id}, false);
      for (; !store.EndReached(); store.Next()) dump += store.FieldText("title") + "=" + store.FieldText("disp") + ";";
      dump += "]";
    }
  });
  return dump;
}

struct Command {
  const char* name;
  std::function<void(TADO&)> run;
};

// The statements of the window's commands.
const Command kCommands[] = {
    {"new category", [](TADO& s) { s.RunSQL(0, S::InsertGroup, {"new"}, true); }},
    {"save a new title",
     [](TADO& s) {
       s.RunInTransaction([&] {
         s.RunSQL(0, S::SelectGroup, {"1"}, false);
         s.RunSQL(0, S::SelectSamplesByTitle, {"fresh"}, false);
         s.AddSample("fresh", "\x01new\x01\x01\x01", "1");
       });
     }},
    {"save over a title",
     [](TADO& s) {
       s.RunInTransaction([&] {
         s.RunSQL(0, S::SelectGroup, {"2"}, false);
         s.RunSQL(0, S::SelectSamplesByTitle, {"a"}, false);
         s.RunSQL(0, S::DeleteSamplesByTitle, {"a"}, true);
         s.AddSample("a", "\x01moved\x01\x01\x01", "2");
       });
     }},
    {"delete a sample", [](TADO& s) { s.RunSQL(0, S::DeleteSamplesByTitle, {"b"}, true); }},
    {"delete a category",
     [](TADO& s) {
       s.RunInTransaction([&] {
         s.RunSQL(0, S::DeleteGroupSamples, {"1"}, true);
         s.RunSQL(0, S::DeleteGroup, {"1"}, true);
       });
     }},
};

TEST(PowerCutTest, EveryCommandThatReturnedSurvivesAndNoneIsHalfDone) {
  PowerCutVfs disk;
  {
    TADO store("reg.mdb");
    store.OpenQueries(1);
    store.RunSQL(0, S::InsertGroup, {"one"}, true);
    store.RunSQL(0, S::InsertGroup, {"two"}, true);
    // Enough text that the rows spill into several pages.
    store.AddSample("a", "\x01" + std::string(9000, 'a') + "\x01\x01\x01", "1");
    store.AddSample("b", "\x01" "b\x01\x01\x01", "1");
    store.AddSample("c", "\x01" "c\x01\x01\x01", "2");
  }
  disk.SyncEverything();
  const PowerCutVfs::Disk seeded = disk.Files();
  const std::string before = Dump();

  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.name);
    disk.Files() = seeded;
    long operations = 0;
    {
      TADO store("reg.mdb");
      store.OpenQueries(1);
      disk.CutAt(0);
      command.run(store);
      operations = disk.Operations();
    }
    const std::string after = Dump();
    ASSERT_NE(after, before);
    ASSERT_GT(operations, 2);

    // Cut at each operation of the command, then once right after it returned.
    for (long cut = 1; cut <= operations + 1; ++cut) {
      SCOPED_TRACE("power cut at operation " + std::to_string(cut) + " of " + std::to_string(operations));
      disk.Files() = seeded;
      bool returned = false;
      {
        TADO store("reg.mdb");
        store.OpenQueries(1);
        disk.CutAt(cut);
        try {
          command.run(store);
          returned = true;
        } catch (const QuorvelError&) {
        }
        EXPECT_EQ(returned, !disk.Off());
        disk.CutNow();
      }
      disk.PowerOn();
      const std::string found = Dump();
      if (returned) {
        EXPECT_EQ(found, after) << "a command that returned was undone";
      } else {
        EXPECT_TRUE(found == before || found == after) << "half done: " << found.substr(0, 200);
      }
    }
  }
}

}  // namespace
