// The list adapter base's selection model.
#include <gtest/gtest.h>

#include "uikit/controls/mc_adapter_ex.h"

using namespace SOUI;

namespace {

// A list of n rows with no views; each OnMoveSelected call is recorded as (drop position, number
// of selected rows) and answered with moveAnswer, so a test decides whether the move counts as
// done.
class Rows : public SMcAdapterBaseEx {
 public:
  explicit Rows(int n) : n_(n) {}
  int getCount() override { return n_; }
  void getView(int, SWindow*, pugi::xml_node) override {}
  SStringW GetColumnName(int) const override { return L"col"; }
  bool OnMoveSelected(int position, const std::list<int>& sel) override {
    moves.push_back({position, static_cast<int>(sel.size())});
    return moveAnswer;
  }
  std::vector<std::pair<int, int>> moves;
  bool moveAnswer = false;

 private:
  int n_;
};

// Counts both data-set notifications; the selection tests read only invalidated.
class Counter : public ILvDataSetObserver {
 public:
  void onChanged() override { ++changed; }
  void onInvalidated() override { ++invalidated; }
  void OnItemChanged(int) override {}
  int changed = 0, invalidated = 0;
};

// Each fixture makes a fresh 10-row adapter with its observer registered, and drops the adapter
// with Release instead of delete.
struct Fixture {
  Fixture() : rows(new Rows(10)) { rows->registerDataSetObserver(&obs); }
  ~Fixture() { rows->Release(); }
  std::list<int> Sel() { return rows->GetSelectedList(); }
  Rows* rows;
  Counter obs;
};

// Each script starts on its own fixture, so no selection carries over. In the scripts, -1 is kept
// in the list as a marker for "no row", and a band from anchor -1 starts at the last row, 9.
// Toggles notify nothing, and a band to -1 changes nothing.
TEST(AdapterSelection, OperationsTable) {
  // notifications is the number of onInvalidated calls this one step causes, not a running total.
  struct Step { const char* what; std::function<void(Rows&)> op; std::list<int> expect; int notifications; };
  const std::vector<std::vector<Step>> scripts = {
      {{"toggle 3", [](Rows& r) { r.ToggleSelect(3); }, {3}, 0},
       {"toggle 3 again", [](Rows& r) { r.ToggleSelect(3); }, {}, 0}},
      {{"from last on empty", [](Rows& r) { r.SelectRangeFromLast(2); }, {}, 0}},
      {{"toggle 7", [](Rows& r) { r.ToggleSelect(7); }, {7}, 0},
       {"from last to 2", [](Rows& r) { r.SelectRangeFromLast(2); }, {7, 6, 5, 4, 3, 2}, 1}},
      {{"single -1", [](Rows& r) { r.SelectSingle(-1); }, {-1}, 1}},
      {{"anchor -1", [](Rows& r) { r.SetSelectAnchor(-1); }, {-1}, 1},
       {"band to 4", [](Rows& r) { r.SelectRangeFromAnchor(4); }, {9, 8, 7, 6, 5, 4}, 1}},
      {{"anchor -1", [](Rows& r) { r.SetSelectAnchor(-1); }, {-1}, 1},
       {"band to 9", [](Rows& r) { r.SelectRangeFromAnchor(9); }, {9}, 1}},
      {{"anchor 5", [](Rows& r) { r.SetSelectAnchor(5); }, {5}, 1},
       {"band to 5", [](Rows& r) { r.SelectRangeFromAnchor(5); }, {5}, 1},
       {"band to 8", [](Rows& r) { r.SelectRangeFromAnchor(8); }, {5, 6, 7, 8}, 1},
       {"band -1 does nothing", [](Rows& r) { r.SelectRangeFromAnchor(-1); }, {5, 6, 7, 8}, 0}},
      {{"press on empty", [](Rows& r) { r.SetSelectAnchor(-1); }, {-1}, 1},
       {"shift to 3", [](Rows& r) { r.SelectRangeFromLast(3); }, {-1, 0, 1, 2, 3}, 1}},
      {{"clear", [](Rows& r) { r.ToggleSelect(1); r.ClearSelect(); }, {}, 0}},
  };
  for (const auto& script : scripts) {
    Fixture f;
    for (const auto& s : script) {
      // Taking the count before each step turns the running total into a per-step count.
      const int before = f.obs.invalidated;
      s.op(*f.rows);
      EXPECT_EQ(f.Sel(), s.expect) << s.what;
      EXPECT_EQ(f.obs.invalidated - before, s.notifications) << s.what;
    }
  }
}

// The -1 marker counts as selected, but no real row does.
TEST(AdapterSelection, IsSelectedFindsTheMarkerToo) {
  Fixture f;
  f.rows->SelectSingle(-1);
  EXPECT_TRUE(f.rows->IsSelected(-1));
  EXPECT_FALSE(f.rows->IsSelected(0));
}

// Only a valid, unselected drop position reaches OnMoveSelected, so -1 and the selected row 2
// record nothing. A move notifies only when the answer is true.
TEST(AdapterSelection, MovesAskTheModuleAndNotifyOnlyWhenItMoved) {
  Fixture f;
  f.rows->ToggleSelect(2);
  f.rows->MoveSelectedTo(-1);
  f.rows->MoveSelectedTo(2);  // a selected row is no drop position
  EXPECT_TRUE(f.rows->moves.empty());
  f.rows->MoveSelectedTo(5);
  ASSERT_EQ(f.rows->moves.size(), 1u);
  EXPECT_EQ(f.obs.invalidated, 0);
  f.rows->moveAnswer = true;
  f.rows->MoveSelectedTo(6);
  EXPECT_EQ(f.obs.invalidated, 1);
}

// With no anchor ever set, the band behaves as if the anchor were -1 and runs from row 9 down to
// 4.
TEST(AdapterSelection, BandFromAnEmptyListStartsLikeNoRow) {
  Fixture f;
  f.rows->SelectRangeFromAnchor(4);  // never done by the view; must stay in range
  EXPECT_EQ(f.Sel(), (std::list<int>{9, 8, 7, 6, 5, 4}));
}

}  // namespace
