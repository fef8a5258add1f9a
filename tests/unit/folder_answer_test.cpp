// Folder answers of every length: read whole or not at all, never cut, never
// written past the buffer.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/folder_answer.h"
#include "core/text.h"

namespace velmor {
namespace {

// A folder query with the platform's rules: with room for the text and its
// NUL it writes both and reports the text's length, otherwise it writes
// nothing and reports the size it needs. The answer may change between calls.
class FolderQuery {
 public:
  explicit FolderQuery(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  uint32_t operator()(char* buffer, uint32_t size) {
    sizes.push_back(size);
    const std::string& answer = answers_[calls_ < answers_.size() ? calls_ : answers_.size() - 1];
    ++calls_;
    if (answer.size() + 1 > size) return static_cast<uint32_t>(answer.size() + 1);
    memcpy(buffer, answer.c_str(), answer.size() + 1);
    return static_cast<uint32_t>(answer.size());
  }

  std::vector<uint32_t> sizes;

 private:
  std::vector<std::string> answers_;
  size_t calls_ = 0;
};

std::string Folder(size_t length) {
  std::string folder = "C:\\";
  while (folder.size() < length) folder += 'd';
  return folder;
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;  // what the platform says, call by call
  std::string expected;
  size_t queries;
};

class FolderAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FolderAnswer, IsReadWholeOrNotAtAll) {
  FolderQuery query(GetParam().answers);
  Text folder("left over from an earlier step");

  ReadFolderAnswer(folder, 261, [&query](char* buffer, uint32_t size) {
    return query(buffer, size);
  });

  EXPECT_EQ(std::string(folder.c_str()), GetParam().expected);
  EXPECT_EQ(folder.size(), GetParam().expected.size());
  ASSERT_EQ(query.sizes.size(), GetParam().queries);
  EXPECT_EQ(query.sizes[0], 261u) << "the first read uses the classic buffer";
  if (query.sizes.size() > 1) {
    EXPECT_LE(query.sizes[1], Text::Room() + 1) << "never more room than the text has";
  }
}

const size_t kLongest = Text::Room();

INSTANTIATE_TEST_SUITE_P(
    Lengths, FolderAnswer,
    ::testing::Values(
        AnswerCase{"no_answer", {""}, "", 1},
        AnswerCase{"short", {"C:\\WINDOWS"}, "C:\\WINDOWS", 1},
        AnswerCase{"fills_the_classic_buffer", {Folder(260)}, Folder(260), 1},
        AnswerCase{"one_longer_is_read_again_whole", {Folder(261)}, Folder(261), 2},
        AnswerCase{"long_path", {Folder(1000)}, Folder(1000), 2},
        AnswerCase{"longest_that_fits", {Folder(kLongest)}, Folder(kLongest), 2},
        AnswerCase{"too_long_for_any_buffer_is_no_answer", {Folder(kLongest + 1)}, "", 1},
        AnswerCase{"grew_past_the_buffer_between_the_reads_is_no_answer",
                   {Folder(300), Folder(kLongest + 10)}, "", 2},
        // The second read gets all the room there is, not just what the
        // first one asked for.
        AnswerCase{"grew_a_little_between_the_reads_is_read_whole",
                   {Folder(300), Folder(310)}, Folder(310), 2},
        AnswerCase{"shrank_between_the_reads_is_the_new_answer",
                   {Folder(300), "C:\\WINDOWS"}, "C:\\WINDOWS", 2}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmor
