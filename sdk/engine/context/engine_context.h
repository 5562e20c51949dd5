// The engine's one process-wide record of tuning parameters (the running
// state, an open identification, is kept in EngineState). Each parameter has
// its own named field; the comment gives the
// parameter id through which callers read and set it. The initial values
// below are the table defaults; a fully initialised engine has also had
// profile 0 and pair-budget mode 256 applied (InitialiseEngineContext), which
// changes only the matching fields 20101, 20111, 20112, 20301 and 20302.
#pragma once

#include <cstdint>

namespace kvr::engine {

constexpr int kAvailabilityMultiplierCount = 8;
constexpr int kFieldClarityMultiplierCount = 4;

struct EngineContext {
  // Extraction.
  int32_t returnQualityValue = 0;                // 10001 switch: Extract returns the quality value
  int32_t writeBackImage = 1;                    // 10002: 0 none, 1 ridge image, 2 skeleton, 3 normalised grey
  uint8_t minimumQuality = 100;                  // 10011
  uint8_t maximumQuality = 120;                  // 10021 (second method)
  int32_t minimumImageSide = 16;                 // 10098
  int32_t maximumImageSide = 2048;               // 10099
  int32_t cropToFinger = 0;                      // 10100 switch
  uint8_t cropThreshold = 30;                    // 10101
  int32_t brightMarginFill = 0;                  // 10210 switch
  uint8_t marginBrightnessLevel = 230;           // 10211
  int32_t fillRowNeighbourhood = 5;              // 10212
  int32_t fillPercentile = 30;                   // 10213
  int32_t fillAveragingNeighbourhood = 2;        // 10214
  int32_t noiseFlattening = 0;                   // 10301 switch
  int32_t extraInputMean = 0;                    // 10302 switch: extra 3 x 3 mean of the input
  int32_t extraNormalisedMean = 0;               // 10391 switch: extra 3 x 3 mean of the normalised image
  int32_t backgroundMeanRadius = 4;              // 10401
  int32_t contrastWindowRadius = 128;            // 10402
  int32_t secondOrientationMethod = 0;           // 10500 switch
  int32_t pixelOrientationRadius = 12;           // 10501
  uint8_t minimumGradientStrength = 70;          // 10502
  int32_t segmentationRadius = 16;               // 10511
  uint8_t coherenceThreshold = 60;               // 10512
  int32_t singularPointProtectionRadius = 16;    // 10513
  uint8_t secondMethodBlockStrength = 17;        // 10521
  uint8_t secondMethodBlockDensity = 207;        // 10522
  uint8_t secondMethodPixelStrength = 19;        // 10531
  uint8_t secondMethodSegmentationLevel = 196;   // 10532
  int32_t singularPointRefinementRadius = 2;     // 10541
  int32_t singularPointDirectionRadius = 40;     // 10542
  int32_t adaptiveBinarisation = 1;              // 10600 switch
  int32_t ridgeDensityRadius = 16;               // 10601
  int32_t densityMapSmoothingRadius = 16;        // 10602
  int32_t smallBinarisationRadius = 3;           // 10701
  int32_t mediumBinarisationRadius = 5;          // 10702
  int32_t largeBinarisationRadius = 7;           // 10703
  uint8_t smallRadiusDensityLevel = 130;         // 10711
  uint8_t mediumRadiusDensityLevel = 115;        // 10712
  int32_t ridgeSmoothingVariant = 0;             // 10800 switch
  int32_t ridgeSmoothingOrientationRadius = 12;  // 10801
  int32_t ridgeSmoothingIterations = 2;          // 10802
  int32_t fourDirectionEstimate = 1;             // 10900 switch: on four-direction, off gradient estimate
  int32_t directionalSmoothingRadius = 12;       // 10901
  uint8_t gradientUpperCoherence = 240;          // 10902
  uint8_t gradientLowerCoherence = 200;          // 10903
  uint8_t fourDirectionUpperLevel = 30;          // 10904
  uint8_t fourDirectionLowerLevel = 20;          // 10905
  int32_t extraSmoothingPasses = 0;              // 10911, 0..7
  int32_t baseSmoothingPasses = 4;               // 10912, 0..(7 - 10911)
  int32_t thinningIterations = 6;                // 11001
  int32_t bridgingTraceLength = 10;              // 11101
  int32_t bridgingMinimumTrace = 4;              // 11102
  int32_t bridgingSearchRadius = 15;             // 11103
  uint8_t bridgingMinimumAngle = 110;            // 11104
  int32_t branchTraceLength = 30;                // 11201
  uint8_t branchLevel1 = 110;                    // 11202
  uint8_t branchLevel2 = 93;                     // 11203
  uint8_t branchLevel3 = 70;                     // 11204
  uint8_t branchLevel4 = 50;                     // 11205
  uint8_t branchLevel5 = 30;                     // 11206
  int32_t shortBranchLength = 10;                // 11207
  int32_t branchBridgeLength = 15;               // 11208
  int32_t branchLoopLength = 5;                  // 11209
  int32_t branchSpurLength = 3;                  // 11210
  uint8_t branchAngleTolerance = 40;             // 11211
  int32_t directionTraceLength = 20;             // 11301
  int32_t endingMinimumRidgeLength = 20;         // 11302
  int32_t bifurcationMinimumBranchLength = 10;   // 11303
  int32_t deviationRadius = 10;                  // 11304
  int32_t crowdingDistance = 15;                 // 11401
  int32_t crowdingCount = 5;                     // 11402
  int32_t closePairDistance = 3;                 // 11403
  int32_t bifurcationPairDistance = 6;           // 11404
  uint8_t oppositeDirectionTolerance = 19;       // 11405
  int32_t borderDistance = 10;                   // 11406
  int32_t storeOrientationField = 0;             // 19001 switch
  int32_t storeSingularPoints = 0;               // 19002 switch
  int32_t computeDeviation = 1;                  // 19003 switch
  int32_t computeDensity = 1;                    // 19004 switch

  // Matching.
  int32_t returnRawScore = 0;                                          // 20001 switch
  int32_t maximumPairDistance = 120;                                   // 20101, loaded from the score row
  int32_t minimumPairDistance = 20;                                    // 20102
  int32_t referencePairBudget = 150;                                   // 20111
  int32_t candidatePairBudget = 300;                                   // 20112
  int32_t alternativePairScoring = 0;                                  // 20200 switch
  int32_t distanceTolerance = 12;                                      // 20201
  int32_t angleTolerance = 8;                                          // 20202
  int32_t sameKindBonus = 1700;                                        // 20211, per mille
  int32_t deviationTolerance = 30;                                     // 20221
  int32_t densityAllowance = 20;                                       // 20231
  int32_t densityRange = 60;                                           // 20232
  int32_t pairCountNormaliser = 50;                                    // 20291
  int32_t applyMultipliers = 1;                                        // 20300 switch
  int32_t availabilityMultipliers[kAvailabilityMultiplierCount] = {};  // 20301, per mille
  int32_t fieldClarityMultipliers[kFieldClarityMultiplierCount] = {};  // 20302, per mille
  int32_t correspondenceMethod = 2;                                    // 20401, 0..2
  int32_t matchBothDirections = 0;                                     // 20500, 0..1
  int32_t reservedValue20501 = 20;                                     // 20501: kept and reported only
  int32_t reservedValue20502 = 500;                                    // 20502: kept and reported only
  int32_t scaleSearch = 0;                                             // 20600 switch
  int32_t scaleSearchStart = 80;                                       // 20601, percent
  int32_t scaleSearchEnd = 130;                                        // 20602, percent
  int32_t scaleSearchStep = 10;                                        // 20603, percent
  int32_t useMinutiaKinds = 1;                                         // 29001 switch
  int32_t useDeviation = 1;                                            // 29002 switch
  int32_t useDensity = 1;                                              // 29003 switch
  int32_t useOrientationFields = 0;                                    // 29004 switch
  int32_t useClarity = 0;                                              // 29005 switch

  // Frame.
  int32_t pairBudgetMode = 256;              // 220: 0 full or 256 reduced
  int32_t referenceRotationTolerance = 120;  // 201, 0..120 in 1.5 degree steps
  int32_t matchThreshold = 48;               // 200
  int32_t mergeRotationTolerance = 120;      // 301, 0..120
  int32_t mergeThreshold = 60;               // 300
  int32_t profileId = 0;                     // 1000
};

// Table defaults, then profile 0 and pair-budget mode 256: the state of a
// freshly initialised engine.
void InitialiseEngineContext(EngineContext& context);

// The process-wide context, or null while the engine is not initialised.
EngineContext* CurrentEngineContext();

}  // namespace kvr::engine
