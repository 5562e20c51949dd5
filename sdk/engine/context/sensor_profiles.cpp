/*
 * Holds the built-in sensor profiles and the per-profile parameter overrides, and applies a chosen
 * profile to an EngineContext. ApplySensorProfile resets every profile-governed parameter, writes
 * the overrides listed for that profile id, records the id, and then calls ReloadScoreRow.
 * ReloadScoreRow picks the full or reduced score row by the context's pair-budget mode and copies
 * its multipliers, and possibly its maximum pair distance, along with fixed pair budgets. Calling
 * it again after a mode change brings those values in line with the new mode. Profile lookups are
 * linear because kSensorProfiles is not ordered by id.
 */
#include "sdk/engine/context/sensor_profiles.h"

#include <algorithm>
#include <iterator>

#include "sdk/engine/context/parameter_table.h"

namespace kvr::engine {

// Ids are unique but unsorted. Each profile holds two rows, and ReloadScoreRow chooses between
// them by pair-budget mode.
const SensorProfile kSensorProfiles[kSensorProfileCount] = {
    {0,
     "General",
     {120, {270, 326, 402, 487, 210, 253, 309, 369}, {987, 1037, 1153, 1211}},
     {60, {202, 236, 291, 342, 154, 179, 219, 254}, {986, 1035, 1200, 1265}}},
    {1,
     "General Old",
     {120, {694, 944, 1180, 1565, 634, 827, 1030, 1358}, {995, 1083, 1184, 1292}},
     {60, {531, 613, 788, 909, 466, 530, 681, 782}, {991, 1047, 1230, 1301}}},
    {100000,
     "FpVTE",
     {120, {746, 890, 1194, 1458, 663, 785, 1037, 1259}, {998, 1036, 1206, 1265}},
     {60, {527, 600, 789, 907, 454, 511, 680, 752}, {993, 1043, 1287, 1359}}},
    {200401,
     "FVC 2004 DB1",
     {120, {651, 830, 1095, 1410, 576, 719, 940, 1202}, {1000, 1043, 1196, 1250}},
     {60, {495, 593, 753, 924, 425, 507, 630, 777}, {995, 1043, 1264, 1325}}},
    {200402,
     "FVC 2004 DB2",
     {120, {531, 647, 863, 1078, 466, 566, 753, 913}, {995, 1058, 1146, 1196}},
     {60, {428, 498, 671, 806, 370, 426, 571, 679}, {991, 1043, 1183, 1229}}},
    {200403,
     "FVC 2004 DB3",
     {120, {775, 991, 1236, 1642, 679, 859, 1063, 1401}, {995, 1058, 1215, 1287}},
     {60, {528, 629, 772, 944, 454, 533, 669, 791}, {991, 1048, 1333, 1401}}},
    {200404,
     "FVC 2004 DB4",
     {120, {634, 827, 1106, 1497, 549, 692, 928, 1222}, {995, 1058, 1222, 1287}},
     {60, {432, 526, 719, 880, 364, 433, 595, 719}, {1000, 1063, 1302, 1384}}},
    {1300,
     "CrossMatch Verifier 300",
     {120, {264, 326, 405, 498, 204, 252, 306, 375}, {987, 1048, 1146, 1209}},
     {60, {203, 243, 299, 353, 154, 182, 220, 256}, {982, 1043, 1189, 1272}}},
    {100,
     "DigitalPersona U.are.U",
     {140, {221, 277, 324, 410, 173, 213, 248, 311}, {987, 1063, 1111, 1196}},
     {70, {168, 206, 246, 301, 129, 155, 186, 222}, {987, 1058, 1140, 1222}}},
    {900,
     "Atmel FingerChip",
     {150, {290, 342, 422, 506, 226, 268, 325, 387}, {987, 1024, 987, 1024}},
     {75, {223, 264, 316, 376, 172, 200, 240, 278}, {987, 1024, 987, 1024}}},
    {800,
     "Authentec AF-S2",
     {200, {250, 292, 375, 446, 198, 232, 299, 348}, {987, 1014, 1111, 1134}},
     {100, {187, 214, 288, 334, 145, 166, 224, 258}, {991, 1014, 1117, 1140}}},
    {810,
     "Authentec AES 4000",
     {200, {250, 292, 375, 446, 198, 232, 299, 348}, {987, 1014, 1111, 1134}},
     {100, {187, 214, 288, 334, 145, 166, 224, 258}, {991, 1014, 1117, 1140}}},
    {200,
     "BiometriKa FX2000",
     {140, {306, 370, 455, 543, 238, 282, 343, 404}, {987, 1023, 1158, 1196}},
     {70, {216, 245, 302, 349, 161, 185, 221, 252}, {991, 1023, 1250, 1310}}},
    {300,
     "Keytronic SecureDesktop",
     {120, {269, 312, 399, 456, 206, 244, 303, 345}, {987, 1033, 1170, 1215}},
     {60, {193, 217, 268, 303, 144, 164, 196, 224}, {991, 1023, 1215, 1279}}},
    {400,
     "Identix TouchView",
     {130, {245, 295, 370, 449, 188, 223, 276, 329}, {982, 1019, 1164, 1209}},
     {65, {186, 214, 263, 303, 138, 159, 188, 218}, {982, 1014, 1202, 1250}}},
    {500,
     "PreciseBiometrics 100CS",
     {150, {215, 262, 322, 385, 166, 201, 243, 288}, {978, 1058, 1122, 1209}},
     {75, {180, 209, 270, 311, 136, 157, 200, 228}, {978, 1053, 1158, 1243}}},
    {600,
     "STMicroelectronics TouchChip",
     {130, {282, 338, 404, 485, 226, 270, 323, 388}, {991, 1043, 1170, 1229}},
     {65, {207, 239, 288, 331, 160, 182, 222, 251}, {982, 1038, 1229, 1317}}},
    {700,
     "IdenticatorTechnology DF90",
     {160, {385, 458, 534, 640, 291, 343, 397, 469}, {987, 1048, 1196, 1279}},
     {80, {266, 313, 362, 424, 202, 230, 270, 304}, {982, 1048, 1257, 1325}}},
    {1000,
     "BMF BLP100",
     {120, {241, 307, 375, 465, 190, 240, 296, 357}, {987, 1043, 1170, 1229}},
     {60, {197, 233, 289, 342, 152, 179, 220, 262}, {991, 1043, 1202, 1257}}},
    {1100,
     "Secugen Hamster",
     {140, {283, 343, 448, 553, 222, 268, 347, 425}, {987, 1028, 1152, 1215}},
     {70, {203, 238, 305, 361, 157, 183, 234, 273}, {982, 1023, 1209, 1272}}},
    {1200,
     "Ethentica",
     {120, {270, 326, 402, 487, 210, 253, 309, 369}, {987, 1037, 1153, 1211}},
     {60, {202, 236, 291, 342, 154, 179, 219, 254}, {986, 1035, 1200, 1265}}},
};

namespace {

// One fixed parameter value, written through WriteParameterField and therefore bypassing the set
// rule.
struct ParameterOverride {
  int32_t id;
  int32_t value;
};

struct ProfileOverrides {
  int32_t profileId;
  // Profiles 100000 and 200402 fill all eleven slots, so a longer list needs a larger array. Brace
  // initialisation zero-fills any trailing slots.
  ParameterOverride overrides[11];  // unused entries have id 0
};

// The matcher settings of the profiles tuned for the alternative pair scoring.
#define KVR_ALTERNATIVE_SCORING(distance, angle) \
  {20200, 1}, {20201, distance}, {20202, angle}, {20101, 150}, { 20211, 1400 }

// Profiles with no entry here, such as 0 and 1200, end up with table defaults only. Each
// KVR_ALTERNATIVE_SCORING expands to five overrides: it turns 20200 on, sets 20201 and 20202 from
// its arguments, and fixes 20101 at 150 and 20211 at 1400.
const ProfileOverrides kProfileOverrides[] = {
    {1, {{20201, 13}, {20202, 9}, {20200, 1}, {20101, 150}, {20211, 1400}}},
    {100, {{10210, 1}, {10501, 18}, {10502, 80}, {10512, 70}, {10801, 18}, {10901, 20}}},
    {200, {{10502, 50}, {10512, 60}}},
    {300, {{10502, 50}, {10512, 80}, {10711, 102}, {10712, 92}}},
    {400, {{10502, 70}, {10512, 30}, {10711, 145}, {10712, 115}}},
    {500, {{10502, 70}, {10512, 70}}},
    {600, {{10502, 60}, {10512, 70}}},
    {700, {{10502, 70}, {10512, 60}, {10711, 147}, {10712, 126}}},
    {800, {{10502, 50}, {10512, 50}}},
    {810, {{10502, 50}, {10512, 50}}},
    {900, {{10302, 1}, {10391, 1}, {10502, 50}, {10512, 100}}},
    {1000, {{10502, 60}, {10512, 60}}},
    {1100, {{10502, 40}, {10512, 50}}},
    {1300, {{10100, 1}}},
    {100000,
     {{10301, 1}, {10500, 1}, {10522, 160}, {10531, 17}, {10532, 160}, {10800, 1}, KVR_ALTERNATIVE_SCORING(14, 9)}},
    {200401, {{10100, 1}, KVR_ALTERNATIVE_SCORING(13, 9)}},
    {200402,
     {{10210, 1}, {10501, 18}, {10502, 80}, {10512, 70}, {10801, 18}, {10901, 20}, KVR_ALTERNATIVE_SCORING(13, 9)}},
    {200403, {{10502, 80}, {10512, 40}, KVR_ALTERNATIVE_SCORING(13, 9)}},
    {200404, {{10502, 60}, {10512, 40}, KVR_ALTERNATIVE_SCORING(11, 10)}},
};

#undef KVR_ALTERNATIVE_SCORING

}  // namespace

// A linear scan that returns a pointer into kSensorProfiles, or null after passing the end.
const SensorProfile* FindSensorProfile(int32_t id) {
  auto found = std::find_if(std::begin(kSensorProfiles), std::end(kSensorProfiles),
                            [id](const SensorProfile& profile) { return profile.id == id; });
  return found == std::end(kSensorProfiles) ? nullptr : found;
}

// For an unknown stored id it does nothing, leaving the earlier multipliers and budgets in place.
void ReloadScoreRow(EngineContext& context) {
  const SensorProfile* profile = FindSensorProfile(context.profileId);
  if (profile == nullptr) return;  // the stored id always comes from the table
  // Any mode other than 0 takes the reduced row, not only 256.
  const bool full = context.pairBudgetMode == kFullPairBudgetMode;
  const ScoreRow& row = full ? profile->fullBudgetRow : profile->reducedBudgetRow;
  std::copy(std::begin(row.availabilityMultipliers), std::end(row.availabilityMultipliers),
            context.availabilityMultipliers);
  std::copy(std::begin(row.fieldClarityMultipliers), std::end(row.fieldClarityMultipliers),
            context.fieldClarityMultipliers);
  // The alternative scoring keeps the distance its profile set.
  if (context.alternativePairScoring == 0) context.maximumPairDistance = row.maximumPairDistance;
  // The budgets are fixed per mode rather than per profile: 700 and 1400 in mode 0, and 150 and
  // 300 otherwise. They overwrite 20111 and 20112, which ResetProfileParameters leaves alone.
  context.referencePairBudget = full ? 700 : 150;
  context.candidatePairBudget = full ? 1400 : 300;
}

// The reset must come before the overrides so a previous profile's overrides do not linger. The
// score row must come after them, because ReloadScoreRow reads the 20200 switch to decide whether
// to keep 20101. For 200401 in mode 0, 20101 therefore stays at the overridden 150 instead of the
// row's 120.
void ApplySensorProfile(EngineContext& context, const SensorProfile& profile) {
  ResetProfileParameters(context);
  // Every entry is scanned without stopping at the first match, so a second entry for the same
  // profile would also apply, in table order.
  for (const ProfileOverrides& entry : kProfileOverrides) {
    if (entry.profileId != profile.id) continue;
    for (const ParameterOverride& parameterOverride : entry.overrides) {
      if (parameterOverride.id != 0) {
        // Every id in kProfileOverrides appears in kParameters, so the lookup finds an entry. The
        // override values are stored without set rules; byte values such as 160 for 10522 fit in 8
        // bits.
        WriteParameterField(context, *FindParameter(parameterOverride.id), parameterOverride.value);
      }
    }
  }
  // Stored before ReloadScoreRow, which looks the profile up again by this id.
  context.profileId = profile.id;
  ReloadScoreRow(context);
}

}  // namespace kvr::engine
