// The hash engine: key assembly, symmetric swap, seed rotations, the fixed
// bit permutation, CRC-12 and XOR fold; member indexes and the rehash.
#include "hash_calc_module.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

using u128 = unsigned __int128;

constexpr uint32_t kMaxKeyBits = HASH_KEY_BASE_LEN + 2;
constexpr uint32_t kKeyWords = (kMaxKeyBits + 63) / 64;

// The key's ranges by the names of its layout (hash_key_layout), and where
// they lie for a chip generation with e extra ingress-port bits.
using R = hash_key_range;

constexpr uint32_t range_start(R range, uint32_t e = 0)
{
    return hash_key_start(range, e);
}

constexpr uint32_t range_width(R range, uint32_t e = 0)
{
    return hash_key_width(range, e);
}

constexpr uint32_t range_end(R range, uint32_t e = 0)
{
    return range_start(range, e) + range_width(range, e);
}

// Every range but the VNI follows the one before it, from bit 0 to the
// key's last bit, for every chip generation.
constexpr bool layout_tiles_the_key(uint32_t e)
{
    uint32_t next = 0;
    for (const auto &row : hash_key_layout) {
        if (row.range == R::VNI)
            break;
        if (&row != &hash_key_row(row.range) || range_start(row.range, e) != next)
            return false;
        next = range_end(row.range, e);
    }
    return next == HASH_KEY_BASE_LEN + e && std::size(hash_key_layout) == static_cast<size_t>(R::VNI) + 1;
}

static_assert(layout_tiles_the_key(0) && layout_tiles_the_key(1) && layout_tiles_the_key(2));
static_assert(CRC_MATRIX_WIDTH == HASH_KEY_BASE_LEN + 2, "the widest key is the one of e = 2");

// Widths that the values fix: the ingress port's low seven bits, MACs of six
// bytes, addresses of four 32-bit words, 16-bit ethertypes, ports and GRE
// protocol, a VLAN identifier of 12 bits times 4 beside a 1-bit DEI and a
// 3-bit priority (the tag's control word), a 2-bit ECN below a 6-bit DSCP
// (the traffic class byte), 8-bit protocols, 20-bit flow labels, bits 10 to
// 13 of the L3 length, the 32-bit GRE key whose bits 8 to 31 are the VNI,
// and sixteen custom bytes up to the key's last bit.
static_assert(range_width(R::INGRESS_PORT) == 7 && range_width(R::INGRESS_PORT, 2) == 9);
static_assert(range_width(R::OUTER_DMAC) == 48 && range_width(R::OUTER_SMAC) == 48 &&
              range_width(R::INNER_DMAC) == 48 && range_width(R::INNER_SMAC) == 48);
static_assert(range_width(R::OUTER_SIP) == 4 * 32 && range_width(R::OUTER_DIP) == 4 * 32 &&
              range_width(R::INNER_SIP) == 4 * 32 && range_width(R::INNER_DIP) == 4 * 32);
static_assert(range_width(R::OUTER_ETHERTYPE) == 16 && range_width(R::INNER_ETHERTYPE) == 16 &&
              range_width(R::OUTER_L4_SPORT) == 16 && range_width(R::OUTER_L4_DPORT) == 16 &&
              range_width(R::INNER_L4_SPORT) == 16 && range_width(R::INNER_L4_DPORT) == 16 &&
              range_width(R::GRE_PROTO) == 16);
static_assert(range_width(R::OUTER_VID) == 12 + 2 && range_width(R::OUTER_DEI) == 1 && range_width(R::OUTER_PCP) == 3 &&
              range_end(R::OUTER_PCP) - (range_start(R::OUTER_VID) + 2) == 16);
static_assert(range_width(R::INNER_VID) == 12 + 2 && range_width(R::INNER_DEI) == 1 && range_width(R::INNER_PCP) == 3 &&
              range_end(R::INNER_PCP) - (range_start(R::INNER_VID) + 2) == 16);
static_assert(range_width(R::OUTER_ECN) == 2 && range_width(R::OUTER_DSCP) == 6 &&
              range_end(R::OUTER_DSCP) - range_start(R::OUTER_ECN) == 8);
static_assert(range_width(R::OUTER_L3_PROTO) == 8 && range_width(R::INNER_L3_PROTO) == 8);
static_assert(range_width(R::OUTER_FLOW_LABEL) == 20 && range_width(R::INNER_FLOW_LABEL) == 20);
static_assert(range_width(R::OUTER_L3_LENGTH) == 4);
static_assert(range_width(R::GRE_KEY) == 32 && range_start(R::VNI) == range_start(R::GRE_KEY) + 8 &&
              range_end(R::VNI) == range_end(R::GRE_KEY));
static_assert(range_width(R::CUSTOM_BYTES) == 16 * 8 && range_end(R::CUSTOM_BYTES) == HASH_KEY_BASE_LEN);

// The MPLS labels stay inside the address range they share.
constexpr bool mpls_labels_inside_addresses()
{
    for (uint32_t j = 0; j < hash_key_mpls_label_count; j++) {
        const R shared = j % 2 == 0 ? R::OUTER_DIP : R::OUTER_SIP;
        const uint32_t at = hash_key_mpls_label_offset(j);
        if (at < range_start(shared) || at + hash_key_mpls_label_width > range_end(shared))
            return false;
    }
    return true;
}
static_assert(mpls_labels_inside_addresses());

// ---------------------------------------------------------------------------
// The permutation: for every source range of the key the destination offsets
// of its bits; the ingress port's row holds its absolute low seven bits, and
// rows whose destinations are consecutive are given as runs.

// clang-format off
// ingress port, low 7 bits
constexpr uint16_t kPermIngressPort[] = {
    782, 936, 607, 448, 1129, 768, 635,
};
// outer destination MAC
constexpr uint16_t kPermOuterDmac[] = {
    1000, 348, 433, 247, 274, 663, 451, 783, 415, 1172, 357, 297, 796, 1021, 379, 555,
    1229, 455, 710, 863, 982, 1001, 1090, 463, 961, 315, 780, 381, 1193, 278, 506, 842,
    317, 294, 974, 392, 500, 453, 382, 913, 886, 824, 1194, 391, 554, 609, 1238, 821,
};
// outer source MAC
constexpr uint16_t kPermOuterSmac[] = {
    967, 1184, 641, 427, 493, 767, 529, 1177, 1112, 1157, 465, 859, 679, 407, 523, 1148,
    1191, 332, 1198, 428, 611, 880, 464, 719, 614, 244, 417, 378, 905, 1103, 513, 690,
    899, 1209, 351, 1091, 969, 563, 612, 797, 233, 864, 406, 293, 384, 388, 360, 533,
};
// outer ethertype
constexpr uint16_t kPermOuterEthertype[] = {
    480, 649, 594, 677, 475, 602, 1118, 238, 325, 456, 861, 0, 1, 2, 3, 4,
};
// outer VLAN tag
constexpr uint16_t kPermOuterVlanTag[] = {
    625, 894, 806, 410, 551, 844, 1105, 795, 657, 1034, 792, 1165, 1205, 1180, 618, 444,
    947, 680,
};
// outer source address
constexpr uint16_t kPermOuterSip[] = {
    581, 547, 887, 489, 648, 742, 372, 803, 713, 328, 1022, 1054, 1066, 739, 852, 371,
    701, 966, 1174, 526, 1078, 633, 1156, 482, 1068, 313, 531, 579, 1013, 479, 538, 1158,
    699, 582, 647, 1099, 402, 385, 822, 883, 345, 253, 939, 239, 1009, 1170, 1232, 432,
    457, 1161, 515, 774, 250, 481, 413, 600, 897, 616, 628, 1130, 309, 654, 999, 608,
    951, 1122, 878, 308, 853, 484, 825, 943, 605, 733, 1094, 401, 425, 770, 888, 1185,
    923, 450, 1135, 1137, 252, 972, 395, 574, 632, 854, 875, 956, 1024, 1178, 1210, 567,
    316, 1067, 986, 339, 404, 462, 775, 946, 830, 288, 326, 862, 466, 421, 1167, 302,
    664, 962, 291, 1237, 673, 350, 257, 570, 1106, 920, 267, 1222, 359, 396, 592, 724,
};
// outer destination address
constexpr uint16_t kPermOuterDip[] = {
    942, 1065, 985, 236, 909, 287, 420, 258, 945, 525, 984, 1028, 337, 809, 535, 340,
    1218, 708, 346, 696, 756, 349, 436, 322, 916, 738, 300, 1143, 1208, 524, 711, 1005,
    1069, 1219, 516, 566, 1110, 987, 1192, 383, 347, 960, 231, 629, 801, 269, 1149, 577,
    1102, 1240, 338, 669, 921, 1080, 473, 781, 342, 235, 644, 569, 697, 1228, 891, 344,
    1155, 580, 714, 915, 1212, 845, 1029, 1097, 709, 758, 968, 578, 1002, 243, 684, 1221,
    922, 408, 405, 441, 1204, 295, 948, 932, 723, 805, 868, 446, 534, 358, 789, 559,
    919, 957, 918, 447, 467, 640, 743, 1076, 1117, 662, 1169, 799, 721, 296, 603, 1035,
    791, 856, 1079, 491, 1173, 272, 712, 660, 823, 1048, 275, 341, 1139, 636, 1186, 514,
};
// outer flow label
constexpr uint16_t kPermOuterFlowLabel[] = {
    989, 659, 912, 593, 1147, 452, 1019, 613, 248, 722, 776, 634, 418, 1233, 537, 1092,
    840, 930, 873, 486,
};
// outer L4 source port
constexpr uint16_t kPermOuterL4Sport[] = {
    865, 1197, 268, 750, 748, 650, 409, 1226, 874, 1007, 676, 895, 1224, 927, 624, 1239,
};
// outer L4 destination port
constexpr uint16_t kPermOuterL4Dport[] = {
    978, 477, 1073, 703, 958, 1077, 630, 652, 556, 564, 1114, 483, 558, 744, 675, 964,
};
// GRE key (and VNI)
constexpr uint16_t kPermGreKey[] = {
    917, 331, 520, 1247, 468, 492, 933, 1150, 1104, 808, 599, 1093, 527, 661, 802, 380,
    403, 548, 790, 1033, 298, 643, 591, 377, 335, 777, 655, 1006, 1018, 545, 449, 901,
};
// inner destination MAC
constexpr uint16_t kPermInnerDmac[] = {
    1241, 307, 262, 426, 666, 672, 911, 737, 394, 273, 232, 623, 1049, 940, 1168, 261,
    993, 510, 896, 934, 1131, 557, 847, 668, 707, 429, 354, 440, 1047, 1100, 1142, 1144,
    753, 544, 979, 314, 884, 760, 1086, 1250, 470, 1121, 973, 1045, 1132, 1199, 422, 445,
};
// inner source MAC
constexpr uint16_t kPermInnerSmac[] = {
    604, 730, 1152, 959, 1189, 778, 568, 653, 740, 811, 1235, 414, 454, 1113, 246, 508,
    702, 575, 700, 992, 1220, 271, 412, 626, 552, 810, 826, 717, 924, 573, 665, 259,
    512, 988, 1175, 949, 857, 1046, 718, 827, 1109, 310, 645, 324, 532, 976, 1032, 1087,
};
// inner ethertype
constexpr uint16_t kPermInnerEthertype[] = {
    227, 228, 229, 230, 241, 242, 249, 260, 263, 264, 265, 266, 292, 299, 303, 304,
};
// inner destination address
constexpr uint16_t kPermInnerDip[] = {
    549, 255, 745, 804, 773, 1141, 639, 511, 785, 689, 994, 900, 333, 283, 336, 815,
    914, 1160, 281, 1115, 1200, 784, 431, 858, 507, 615, 301, 1010, 658, 752, 686, 461,
    1140, 870, 977, 1190, 1171, 885, 835, 807, 1008, 494, 289, 419, 846, 1055, 1120, 1249,
    620, 898, 1083, 270, 1088, 890, 855, 254, 285, 907, 589, 1145, 651, 434, 553, 674,
    329, 576, 682, 866, 601, 867, 716, 954, 1182, 1089, 637, 1136, 688, 935, 970, 836,
    343, 843, 656, 588, 1151, 279, 691, 831, 1225, 971, 352, 598, 876, 910, 376, 437,
    638, 1036, 1051, 983, 902, 929, 1217, 487, 685, 751, 1244, 732, 1072, 1116, 838, 881,
    530, 678, 1003, 1245, 749, 965, 1246, 851, 353, 397, 435, 715, 1095, 1123, 474, 908,
};
// inner source address
constexpr uint16_t kPermInnerSip[] = {
    950, 1179, 1227, 277, 476, 423, 813, 424, 928, 1181, 1061, 323, 1159, 1056, 1011, 488,
    251, 502, 729, 617, 411, 1064, 284, 528, 536, 698, 550, 889, 963, 759, 458, 546,
    747, 906, 1082, 367, 687, 416, 355, 834, 1052, 771, 522, 872, 705, 839, 1057, 1111,
    1213, 1248, 282, 798, 327, 1081, 981, 1050, 1223, 286, 571, 1075, 521, 1023, 1166, 471,
    1020, 646, 1071, 1242, 1074, 1176, 667, 837, 1206, 720, 561, 595, 683, 937, 361, 670,
    443, 584, 1062, 1187, 736, 746, 832, 1128, 256, 706, 386, 1053, 794, 1025, 400, 539,
    459, 1188, 387, 814, 1070, 1085, 828, 860, 990, 517, 311, 509, 893, 731, 816, 234,
    498, 938, 240, 1252, 953, 1214, 610, 833, 1231, 583, 469, 499, 1201, 1044, 1012, 560,
};
// inner L3 protocol
constexpr uint16_t kPermInnerL3Proto[] = {
    305, 306, 318, 319, 320, 334, 356, 362,
};
// inner flow label
constexpr uint16_t kPermInnerFlowLabel[] = {
    237, 1146, 590, 671, 755, 398, 276, 619, 280, 931, 995, 565, 485, 1096, 879, 812,
    1236, 1026, 519, 877,
};
// inner L4 source port
constexpr uint16_t kPermInnerL4Sport[] = {
    312, 1030, 1098, 1084, 490, 793, 366, 1207, 704, 734, 892, 1133, 290, 497, 991, 941,
};
// inner L4 destination port
constexpr uint16_t kPermInnerL4Dport[] = {
    518, 754, 841, 1216, 478, 245, 365, 1107, 975, 1162, 871, 1230, 330, 321, 460, 1153,
};
// custom bytes
constexpr uint16_t kPermCustomBytes[] = {
    363, 364, 368, 369, 370, 373, 374, 375, 389, 390, 393, 399, 430, 438, 439, 442,
    472, 495, 496, 501, 503, 504, 505, 540, 541, 542, 543, 562, 572, 585, 586, 587,
    596, 597, 606, 621, 622, 627, 631, 642, 681, 692, 693, 694, 695, 725, 726, 727,
    728, 735, 741, 757, 761, 762, 763, 764, 765, 766, 769, 772, 779, 786, 787, 788,
    800, 817, 818, 819, 820, 829, 848, 849, 850, 869, 882, 903, 904, 925, 926, 944,
    952, 955, 980, 996, 997, 998, 1004, 1014, 1015, 1016, 1017, 1027, 1031, 1037, 1038, 1039,
    1040, 1041, 1042, 1043, 1058, 1059, 1060, 1063, 1101, 1108, 1119, 1124, 1125, 1126, 1127, 1134,
    1138, 1154, 1163, 1164, 1183, 1195, 1196, 1202, 1203, 1211, 1215, 1234, 1243, 1251, 1253, 1254,
};
// clang-format on

// Source ranges from the first of `first` to the last of `last`, offsets as
// for e = 0.
constexpr hash_key_permutation_row run(R first, R last, uint16_t run_first)
{
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - 1), nullptr, 0,
            run_first};
}

constexpr hash_key_permutation_row run(R range, uint16_t run_first)
{
    return run(range, range, run_first);
}

template <size_t N>
constexpr hash_key_permutation_row list(R first, R last, const uint16_t (&dst)[N])
{
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - 1), dst,
            static_cast<uint16_t>(N), 0};
}

template <size_t N>
constexpr hash_key_permutation_row list(R range, const uint16_t (&dst)[N])
{
    return list(range, range, dst);
}

} // namespace

constexpr hash_key_permutation_row hash_key_permutation_rows[] = {
    list(R::INGRESS_PORT, kPermIngressPort),
    list(R::OUTER_DMAC, kPermOuterDmac),
    list(R::OUTER_SMAC, kPermOuterSmac),
    list(R::OUTER_ETHERTYPE, kPermOuterEthertype),
    list(R::OUTER_VID, R::OUTER_PCP, kPermOuterVlanTag),
    run(R::INNER_VID, R::INNER_PCP, 5), // second VLAN tag
    list(R::OUTER_SIP, kPermOuterSip),
    list(R::OUTER_DIP, kPermOuterDip),
    run(R::OUTER_ECN, R::OUTER_L3_PROTO, 23),
    list(R::OUTER_FLOW_LABEL, kPermOuterFlowLabel),
    run(R::OUTER_L3_LENGTH, 39),
    list(R::OUTER_L4_SPORT, kPermOuterL4Sport),
    list(R::OUTER_L4_DPORT, kPermOuterL4Dport),
    run(R::SPARE_483, R::SPARE_579, 43),
    list(R::GRE_KEY, kPermGreKey),
    run(R::SPARE_619, 147),
    run(R::GRE_PROTO, 163),
    run(R::SPARE_651, R::SPARE_667, 179),
    list(R::INNER_DMAC, kPermInnerDmac),
    list(R::INNER_SMAC, kPermInnerSmac),
    list(R::INNER_ETHERTYPE, kPermInnerEthertype),
    list(R::INNER_DIP, kPermInnerDip),
    list(R::INNER_SIP, kPermInnerSip),
    list(R::INNER_L3_PROTO, kPermInnerL3Proto),
    list(R::INNER_FLOW_LABEL, kPermInnerFlowLabel),
    list(R::INNER_L4_SPORT, kPermInnerL4Sport),
    list(R::INNER_L4_DPORT, kPermInnerL4Dport),
    list(R::CUSTOM_BYTES, kPermCustomBytes),
};
constexpr size_t hash_key_permutation_row_count = std::size(hash_key_permutation_rows);

namespace {

// Destination offset of every source offset; the rows must tile 0..1254 and
// each list must have one entry per source bit.
constexpr std::array<uint16_t, HASH_KEY_BASE_LEN> permutation_offsets()
{
    std::array<uint16_t, HASH_KEY_BASE_LEN> d{};
    uint32_t next = 0;
    for (const auto &row : hash_key_permutation_rows) {
        if (row.first != next || row.last < row.first)
            throw "permutation rows do not tile the key";
        const uint32_t n = row.last - row.first + 1u;
        if (row.dst != nullptr && row.count != n)
            throw "permutation row size differs from its range";
        for (uint32_t i = 0; i < n; i++)
            d[row.first + i] = static_cast<uint16_t>(row.dst != nullptr ? row.dst[i] : row.run_first + i);
        next = row.last + 1u;
    }
    if (next != HASH_KEY_BASE_LEN)
        throw "permutation rows do not cover the key";
    return d;
}

constexpr auto kPermOffsets = permutation_offsets();

// Absolute destination of every key bit for e extra ingress-port bits: the
// low seven port bits and the fields move by the table, the e top port bits
// land reversed on bits 0..e-1.
constexpr std::array<uint16_t, kMaxKeyBits> permutation_bits(uint32_t e)
{
    const uint32_t low_port_bits = range_width(R::INGRESS_PORT);
    std::array<uint16_t, kMaxKeyBits> dest{};
    for (uint32_t b = 0; b < HASH_KEY_BASE_LEN + e; b++) {
        if (b < low_port_bits)
            dest[b] = static_cast<uint16_t>(e + kPermOffsets[b]);
        else if (b < low_port_bits + e)
            dest[b] = static_cast<uint16_t>(e + low_port_bits - 1 - b);
        else
            dest[b] = static_cast<uint16_t>(e + kPermOffsets[b - e]);
    }
    return dest;
}

constexpr std::array<std::array<uint16_t, kMaxKeyBits>, 3> kPermBits = {permutation_bits(0), permutation_bits(1),
                                                                        permutation_bits(2)};

constexpr bool is_bijection(const std::array<uint16_t, kMaxKeyBits> &dest, uint32_t len)
{
    std::array<bool, kMaxKeyBits> hit{};
    for (uint32_t b = 0; b < len; b++) {
        if (dest[b] >= len || hit[dest[b]])
            return false;
        hit[dest[b]] = true;
    }
    return true;
}

static_assert(is_bijection(kPermBits[0], HASH_KEY_BASE_LEN));
static_assert(is_bijection(kPermBits[1], HASH_KEY_BASE_LEN + 1));
static_assert(is_bijection(kPermBits[2], HASH_KEY_BASE_LEN + 2));

// A seed rotation of the ranges from `first` to `last`: offsets as for
// e = 0, and the ingress port as width 0, its e + 7 bits.
constexpr hash_seed_rotation rotation(R first, R last, int8_t amount, bool lag_only = false)
{
    if (first == R::INGRESS_PORT)
        return {0, 0, amount, lag_only};
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - range_start(first)),
            amount, lag_only};
}

constexpr hash_seed_rotation rotation(R range, int8_t amount, bool lag_only = false)
{
    return rotation(range, range, amount, lag_only);
}

constexpr bool kLagOnly = true;

// A rotation moves at most 128 bits at once.
template <size_t N>
constexpr bool rotations_fit(const hash_seed_rotation (&rows)[N])
{
    for (const auto &row : rows)
        if (row.width > 128)
            return false;
    return true;
}

} // namespace

// Rotations by seed groups, in the order they are applied.
constexpr hash_seed_rotation hash_seed_rotations[] = {
    rotation(R::OUTER_SIP, HASH_ROTATE_A_SRC),
    rotation(R::OUTER_DIP, HASH_ROTATE_A_DST),
    rotation(R::INNER_SMAC, 0),
    rotation(R::INNER_DMAC, 3),
    rotation(R::OUTER_VID, R::OUTER_PCP, 0, kLagOnly), // outer VLAN tag
    rotation(R::OUTER_L4_SPORT, 3),
    rotation(R::INNER_L4_SPORT, 6),
    rotation(R::SPARE_507, 6),
    rotation(R::OUTER_L4_DPORT, 9),
    rotation(R::SPARE_483, 9),
    rotation(R::OUTER_L3_PROTO, 12),
    rotation(R::CUSTOM_BYTES, 12),
    rotation(R::INNER_ETHERTYPE, 12, kLagOnly),
    rotation(R::OUTER_SMAC, 15, kLagOnly),
    rotation(R::OUTER_ECN, 15),
    rotation(R::OUTER_DSCP, 15),
    rotation(R::OUTER_L3_LENGTH, 15),
    rotation(R::SPARE_651, 15),
    rotation(R::OUTER_DMAC, 18, kLagOnly),
    rotation(R::INNER_L3_PROTO, 18),
    rotation(R::INNER_VID, R::INNER_PCP, 21, kLagOnly), // second VLAN tag
    rotation(R::SPARE_667, 21),
    rotation(R::INNER_SIP, 21),
    rotation(R::INGRESS_PORT, 24),
    rotation(R::GRE_PROTO, 24),
    rotation(R::INNER_L4_DPORT, 24),
    rotation(R::SPARE_579, 27),
    rotation(R::GRE_KEY, 27),
    rotation(R::OUTER_FLOW_LABEL, 27),
    rotation(R::OUTER_ETHERTYPE, 27, kLagOnly),
    rotation(R::SPARE_531, 30),
    rotation(R::SPARE_547, 30),
    rotation(R::SPARE_619, 30),
    rotation(R::INNER_DIP, 30),
    rotation(R::INNER_FLOW_LABEL, 30),
};
constexpr size_t hash_seed_rotation_count = std::size(hash_seed_rotations);
static_assert(rotations_fit(hash_seed_rotations));

uint16_t hash_key_permutation_dest(uint8_t extra_src_rq_bits, uint32_t src_bit)
{
    assert(extra_src_rq_bits <= 2 && src_bit < HASH_KEY_BASE_LEN + uint32_t{extra_src_rq_bits});
    return kPermBits[extra_src_rq_bits][src_bit];
}

namespace {

// ---------------------------------------------------------------------------
// Bit ranges of the key, read and written a word at a time.

uint64_t read64(const bitset *key, uint64_t pos)
{
    const uint64_t w = pos >> 6;
    const unsigned s = static_cast<unsigned>(pos & 63);
    const uint64_t lo = w < key->arraysize ? key->array[w] : 0;
    if (s == 0)
        return lo;
    const uint64_t hi = w + 1 < key->arraysize ? key->array[w + 1] : 0;
    return (lo >> s) | (hi << (64 - s));
}

// Writes the low n (1..64) bits of v at pos.
void write_bits(bitset *key, uint64_t pos, unsigned n, uint64_t v)
{
    const uint64_t mask = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    v &= mask;
    const uint64_t w = pos >> 6;
    const unsigned s = static_cast<unsigned>(pos & 63);
    key->array[w] = (key->array[w] & ~(mask << s)) | (v << s);
    if (s + n > 64) {
        const uint64_t high = (uint64_t{1} << (s + n - 64)) - 1;
        key->array[w + 1] = (key->array[w + 1] & ~high) | (v >> (64 - s));
    }
}

u128 width_mask(uint32_t width)
{
    return width >= 128 ? ~u128{0} : (u128{1} << width) - 1;
}

u128 read_range(const bitset *key, uint32_t pos, uint32_t width)
{
    u128 v = read64(key, pos);
    if (width > 64)
        v |= u128{read64(key, uint64_t{pos} + 64)} << 64;
    return v & width_mask(width);
}

void write_range(bitset *key, uint32_t pos, uint32_t width, u128 v)
{
    assert(width <= 128 && uint64_t{pos} + width <= bitset_size_in_bits(key));
    if (width == 0)
        return;
    write_bits(key, pos, width > 64 ? 64 : width, static_cast<uint64_t>(v));
    if (width > 64)
        write_bits(key, uint64_t{pos} + 64, width - 64, static_cast<uint64_t>(v >> 64));
}

// ---------------------------------------------------------------------------
// Key assembly: where each dictionary key goes, and how its value is shaped.

enum class Put : uint8_t { None, Value, Vid, L3Length, IngressPort, Address, Mpls, CustomBytes };

struct Slot {
    uint16_t offset; // relative to e, except the ingress port's
    uint16_t width;
    Put put;
};

constexpr Put put_of(int32_t field_key)
{
    switch (field_key) {
    case HASH_FIELD_OUTER_VID:
    case HASH_FIELD_INNER_VID:
        return Put::Vid;
    case HASH_FIELD_OUTER_L3_LENGTH:
        return Put::L3Length;
    case HASH_FIELD_INGRESS_PORT:
        return Put::IngressPort;
    case HASH_FIELD_OUTER_SIP:
    case HASH_FIELD_OUTER_DIP:
    case HASH_FIELD_INNER_SIP:
    case HASH_FIELD_INNER_DIP:
        return Put::Address;
    case HASH_FIELD_CUSTOM_BYTES:
        return Put::CustomBytes;
    default:
        return Put::Value;
    }
}

// The slot of every dictionary key, from the layout; the MPLS labels have
// positions of their own.
constexpr std::array<Slot, HASH_FIELD_CUSTOM_BYTES + 1> key_slots()
{
    std::array<Slot, HASH_FIELD_CUSTOM_BYTES + 1> slots{};
    for (const auto &row : hash_key_layout)
        if (row.field_key != 0)
            slots[static_cast<size_t>(row.field_key)] = {row.offset, row.width, put_of(row.field_key)};
    slots[HASH_FIELD_MPLS_LABELS].put = Put::Mpls;
    return slots;
}

constexpr auto kKeySlots = key_slots();

// Every dictionary key but the MPLS labels has one range of the layout.
constexpr bool one_range_a_key()
{
    for (int32_t k = HASH_FIELD_OUTER_SMAC; k <= HASH_FIELD_CUSTOM_BYTES; k++) {
        int rows = 0;
        for (const auto &row : hash_key_layout)
            rows += row.field_key == k ? 1 : 0;
        if (rows != (k == HASH_FIELD_MPLS_LABELS ? 0 : 1))
            return false;
    }
    return true;
}
static_assert(one_range_a_key());

constexpr uint32_t kAddressWords = range_width(R::OUTER_SIP) / 32;
constexpr uint32_t kCustomBytes = range_width(R::CUSTOM_BYTES) / 8;

constexpr std::array<uint16_t, hash_key_mpls_label_count> kMplsLabelOffsets = [] {
    std::array<uint16_t, hash_key_mpls_label_count> at{};
    for (uint32_t j = 0; j < at.size(); j++)
        at[j] = hash_key_mpls_label_offset(j);
    return at;
}();
constexpr uint32_t kMplsLabelWidth = hash_key_mpls_label_width;

uint32_t entry_word(const field_dictionary_entry &entry, uint32_t j)
{
    uint32_t w;
    std::memcpy(&w, entry.field_bytes + 4 * j, sizeof w);
    return w;
}

void put_value_entry(bitset *key, const Slot &slot, uint64_t value, uint32_t e)
{
    uint32_t start = e + slot.offset;
    uint32_t width = slot.width;
    switch (slot.put) {
    case Put::Vid:
        value *= 4;
        break;
    case Put::L3Length:
        value = (value >> 10) & 0xF;
        break;
    case Put::IngressPort:
        value = value == 0 ? 64 : value - 1;
        start = hash_key_start(R::INGRESS_PORT, e);
        width = hash_key_width(R::INGRESS_PORT, e);
        break;
    case Put::Mpls:
    case Put::None:
        return;
    default:
        break;
    }
    hash_key_set_field(key, start, width, value);
}

// Byte entries stay inside their own range.
void put_byte_entry(bitset *key, const Slot &slot, const field_dictionary_entry &entry, uint32_t e)
{
    switch (slot.put) {
    case Put::Address:
        for (uint32_t j = 0; j < entry.field_length / 4 && j < kAddressWords; j++)
            hash_key_set_field(key, e + slot.offset + 32 * j, 32, entry_word(entry, j));
        break;
    case Put::Mpls:
        for (uint32_t j = 0; j < entry.field_length / 4 && j < std::size(kMplsLabelOffsets); j++)
            hash_key_set_field(key, e + kMplsLabelOffsets[j], kMplsLabelWidth, entry_word(entry, j));
        break;
    case Put::CustomBytes:
        for (uint32_t j = 0; j < entry.field_length && j < kCustomBytes; j++)
            hash_key_set_field(key, e + slot.offset + 8 * j, 8, entry.field_bytes[j]);
        break;
    default:
        break;
    }
}

// The pairs that the symmetric hash orders, each of two ranges of one width
// (a width of 0 marks a pair whose widths differ).
struct SymmetricPair {
    uint16_t first; // offsets as for e = 0
    uint16_t second;
    uint16_t width;
};

constexpr SymmetricPair symmetric_pair(R first, R second)
{
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_start(second)),
            range_width(first) == range_width(second) ? static_cast<uint16_t>(range_width(first)) : uint16_t{0}};
}

constexpr SymmetricPair kOuterMacs = symmetric_pair(R::OUTER_SMAC, R::OUTER_DMAC);
constexpr SymmetricPair kOuterAddresses = symmetric_pair(R::OUTER_SIP, R::OUTER_DIP);
constexpr SymmetricPair kOuterL4Ports = symmetric_pair(R::OUTER_L4_SPORT, R::OUTER_L4_DPORT);
constexpr SymmetricPair kInnerMacs = symmetric_pair(R::INNER_SMAC, R::INNER_DMAC);
constexpr SymmetricPair kInnerAddresses = symmetric_pair(R::INNER_SIP, R::INNER_DIP);
constexpr SymmetricPair kInnerL4Ports = symmetric_pair(R::INNER_L4_SPORT, R::INNER_L4_DPORT);
static_assert(kOuterMacs.width != 0 && kOuterAddresses.width != 0 && kOuterL4Ports.width != 0 &&
              kInnerMacs.width != 0 && kInnerAddresses.width != 0 && kInnerL4Ports.width != 0);

} // namespace

extern "C" {

int hash_key_set_field(bitset *key, uint32_t start, uint32_t width, uint64_t value)
{
    if (uint64_t{start} + width >= bitset_size_in_bits(key))
        return -1;
    uint32_t done = 0;
    while (done < width) {
        const unsigned n = width - done > 64 ? 64 : width - done;
        write_bits(key, uint64_t{start} + done, n, done == 0 ? value : 0);
        done += n;
    }
    return 0;
}

void hash_key_build(bitset *key, const field_dictionary_entry *entries, uint32_t count, uint8_t extra_src_rq_bits,
                    uint32_t type)
{
    (void)type; // every hash type shares one layout
    for (uint32_t i = 0; i < count; i++) {
        const field_dictionary_entry &entry = entries[i];
        if (entry.field_key < HASH_FIELD_OUTER_SMAC || entry.field_key > HASH_FIELD_CUSTOM_BYTES)
            continue;
        const Slot &slot = kKeySlots[entry.field_key];
        if (entry.field_length == 0)
            put_value_entry(key, slot, entry.field_value, extra_src_rq_bits);
        else
            put_byte_entry(key, slot, entry, extra_src_rq_bits);
    }
}

// ---------------------------------------------------------------------------
// Engine steps.

bool key_range_greater(const bitset *key, uint32_t a, uint32_t b, uint32_t width)
{
    return read_range(key, a, width) > read_range(key, b, width);
}

void key_range_swap(bitset *key, uint32_t a, uint32_t b, uint32_t width)
{
    const u128 va = read_range(key, a, width);
    write_range(key, a, width, read_range(key, b, width));
    write_range(key, b, width, va);
}

void hash_symmetric_swap(bitset *key, uint8_t is_arp, uint8_t has_mpls, uint8_t inner_sh, uint8_t extra_src_rq_bits)
{
    const uint32_t e = extra_src_rq_bits;
    // The first range of each pair ends up with the smaller value.
    auto order = [&](uint32_t first, uint32_t second, uint32_t width) {
        if (key_range_greater(key, e + first, e + second, width))
            key_range_swap(key, e + first, e + second, width);
    };
    order(kOuterMacs.first, kOuterMacs.second, kOuterMacs.width);
    if (!is_arp && !has_mpls)
        order(kOuterAddresses.first, kOuterAddresses.second, kOuterAddresses.width);
    if (!has_mpls)
        order(kOuterL4Ports.first, kOuterL4Ports.second, kOuterL4Ports.width);
    if (inner_sh) {
        order(kInnerMacs.first, kInnerMacs.second, kInnerMacs.width);
        if (!is_arp && !has_mpls)
            order(kInnerAddresses.first, kInnerAddresses.second, kInnerAddresses.width);
        if (!has_mpls)
            order(kInnerL4Ports.first, kInnerL4Ports.second, kInnerL4Ports.width);
    }
}

void seed_rotation_adjust(uint32_t *a_src, uint32_t *a_dst)
{
    if (*a_dst > 1 && *a_src != 0 && ((*a_dst ^ *a_src) & 1) != 0)
        *a_dst -= 1;
    else if (*a_dst == 1 && *a_src == 0)
        *a_src = 1;
}

void key_range_rotate(bitset *key, uint32_t start, uint32_t width, uint32_t amount)
{
    assert(width > 0 && width <= 128);
    // Seed amounts are below 8: most ranges are wider and need no division.
    const uint32_t n = amount < width ? amount : amount % width;
    if (n == 0)
        return;
    if (width <= 64) {
        const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        const uint64_t v = read64(key, start) & mask;
        write_bits(key, start, width, (v << n) | (v >> (width - n)));
        return;
    }
    const u128 v = read_range(key, start, width);
    write_range(key, start, width, ((v << n) | (v >> (width - n))) & width_mask(width));
}

void hash_seed_rotate(bitset *key, bool is_ecmp, uint32_t seed, uint8_t extra_src_rq_bits)
{
    const uint32_t e = extra_src_rq_bits;
    auto group = [seed](int k) { return k == 30 ? seed >> 30 : (seed >> k) & 7; };
    uint32_t a_src = group(0) ^ group(6) ^ group(12) ^ group(18) ^ group(24) ^ group(30);
    uint32_t a_dst = group(3) ^ group(9) ^ group(15) ^ group(21) ^ group(27);
    seed_rotation_adjust(&a_src, &a_dst);
    for (const auto &row : hash_seed_rotations) {
        if (is_ecmp && row.lag_only)
            continue;
        const uint32_t amount = row.amount == HASH_ROTATE_A_SRC   ? a_src
                                : row.amount == HASH_ROTATE_A_DST ? a_dst
                                                                  : group(row.amount);
        if (row.width == 0)
            key_range_rotate(key, hash_key_start(R::INGRESS_PORT, e), hash_key_width(R::INGRESS_PORT, e), amount);
        else
            key_range_rotate(key, e + row.start, row.width, amount);
    }
}

bool bits_rotate(bitset *bits, uint32_t width, uint32_t amount)
{
    assert(amount > 0 && amount < width && width <= bitset_size_in_bits(bits));
    // Only the low `width` bits take part; the rest ends up 0.
    auto keep_low = [width](bitset *b) {
        for (uint64_t i = 0; i < b->arraysize; i++) {
            const uint64_t lo = i * 64;
            if (lo >= width)
                b->array[i] = 0;
            else if (width - lo < 64)
                b->array[i] &= (uint64_t{1} << (width - lo)) - 1;
        }
    };
    bitset *up = bitset_copy(bits);
    bitset *down = bitset_copy(bits);
    const bool ok = up != nullptr && down != nullptr;
    if (ok) {
        keep_low(up);
        keep_low(down);
        bitset_shift_left(up, amount);
        bitset_shift_right(down, width - amount);
        bitset_or(up, down);
        keep_low(up);
        std::memcpy(bits->array, up->array, bits->arraysize * sizeof(uint64_t));
    }
    bitset_free(up);
    bitset_free(down);
    return ok;
}

// The new key is built beside the old one and copied over it, so the key
// record itself survives.
void hash_calc_screambling(bitset **key, uint8_t extra_src_rq_bits)
{
    assert(bitset_size_in_bits(*key) >= (size_t)(HASH_KEY_BASE_LEN + extra_src_rq_bits));
    assert(extra_src_rq_bits <= CRC_MATRIX_WIDTH - HASH_KEY_BASE_LEN);
    const uint32_t len = HASH_KEY_BASE_LEN + extra_src_rq_bits;
    const uint16_t *dest = kPermBits[extra_src_rq_bits].data();
    uint64_t out[kKeyWords] = {};
    bitset *k = *key;
    for (uint32_t i = 0; i * 64 < len; i++) {
        uint64_t w = k->array[i];
        if (len - i * 64 < 64)
            w &= (uint64_t{1} << (len - i * 64)) - 1;
        while (w != 0) {
            const uint16_t d = dest[i * 64 + static_cast<uint32_t>(std::countr_zero(w))];
            out[d >> 6] |= uint64_t{1} << (d & 63);
            w &= w - 1;
        }
    }
    std::memcpy(k->array, out, sizeof out);
    for (uint64_t i = kKeyWords; i < k->arraysize; i++)
        k->array[i] = 0;
}

uint8_t extra_src_rq_bits_get(uint32_t chip_type)
{
    switch (chip_type) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

} // extern "C"

namespace {

// CRC-12 run on the bit-reversed register, so that the key's bits can be fed
// a byte at a time from bit 0 upward.
constexpr uint32_t reverse12(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 12; i++)
        r |= ((v >> i) & 1u) << (11 - i);
    return r;
}

constexpr uint32_t kCrc12ReflectedPoly = reverse12(HASH_CRC12_POLY & 0xFFF);

// Slice k advances a byte through k further zero bytes, so that eight key
// bytes are folded in at once.
constexpr std::array<std::array<uint16_t, 256>, 8> kCrc12Slices = [] {
    std::array<std::array<uint16_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int b = 0; b < 8; b++)
            c = (c & 1) ? (c >> 1) ^ kCrc12ReflectedPoly : c >> 1;
        t[0][i] = static_cast<uint16_t>(c);
    }
    for (size_t k = 1; k < t.size(); k++)
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}();

bitset *new_key(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    bitset *key = bitset_create(HASH_KEY_BASE_LEN + params->extra_src_rq_bits);
    if (key != nullptr)
        hash_key_build(key, entries, count, params->extra_src_rq_bits, params->type);
    return key;
}

// Key bit p lands on result bit w - 1 - ((n - 1 - p) mod w).
template <typename Mod>
uint64_t xor_fold(const bitset *bits, uint64_t n, uint32_t width, Mod mod)
{
    uint64_t result = 0;
    for (uint64_t p = 0; bitset_next_set_bit(bits, &p) && p < n; p++)
        result ^= uint64_t{1} << (width - 1 - mod(n - 1 - p));
    return result;
}

// Reflected CRC-64 tables, built on first use of each polynomial.
struct Crc64Table {
    uint64_t poly;
    bool built;
    uint64_t entry[256];
};
Crc64Table g_crc64_tables[4];
unsigned g_crc64_next;

} // namespace

extern "C" {

uint32_t hash_crc12(const bitset *key, uint8_t extra_src_rq_bits)
{
    const auto &t = kCrc12Slices;
    const uint64_t len = HASH_KEY_BASE_LEN + uint64_t{extra_src_rq_bits};
    auto word = [key](uint64_t w) { return w < key->arraysize ? key->array[w] : 0; };
    uint32_t crc = 0;
    uint64_t p = 0;
    for (; p + 64 <= len; p += 64) {
        const uint64_t v = crc ^ word(p / 64);
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
              t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
    }
    for (; p + 8 <= len; p += 8)
        crc = (crc >> 8) ^ t[0][(crc ^ (word(p / 64) >> (p % 64))) & 0xFF];
    for (; p < len; p++) {
        const uint32_t f = (crc ^ static_cast<uint32_t>(word(p / 64) >> (p % 64))) & 1u;
        crc >>= 1;
        if (f != 0)
            crc ^= kCrc12ReflectedPoly;
    }
    return reverse12(crc);
}

uint64_t hash_xor_fold(const bitset *bits, uint64_t n, uint32_t width)
{
    assert(width > 0 && width <= 64);
    // The hash's own width gets a division by a constant.
    if (width == 12)
        return xor_fold(bits, n, 12, [](uint64_t x) { return x % 12; });
    return xor_fold(bits, n, width, [width](uint64_t x) { return x % width; });
}

uint32_t hash_calc_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count,
                          bool is_ecmp)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    if (params->sh)
        hash_symmetric_swap(key, params->is_arp, params->has_mpls, params->inner_sh, e);
    hash_seed_rotate(key, is_ecmp, params->seed, e);
    if (params->type != HASH_ENGINE_TYPE_CRC2)
        hash_calc_screambling(&key, e);
    uint32_t result = 0;
    if (params->type == HASH_ENGINE_TYPE_CRC || params->type == HASH_ENGINE_TYPE_CRC2)
        result = hash_crc12(key, e);
    else if (params->type == HASH_ENGINE_TYPE_XOR)
        result = static_cast<uint32_t>(hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 12));
    bitset_free(key);
    return result;
}

uint32_t ecmp_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    return hash_calc_engine(params, entries, count, true);
}

uint32_t lag_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    return hash_calc_engine(params, entries, count, false);
}

// ---------------------------------------------------------------------------
// Key hashes that no request kind uses.

const uint64_t *crc64_table_init(uint64_t poly)
{
    for (auto &t : g_crc64_tables)
        if (t.built && t.poly == poly)
            return t.entry;
    Crc64Table &t = g_crc64_tables[g_crc64_next++ % std::size(g_crc64_tables)];
    t.poly = poly;
    for (uint64_t i = 0; i < 256; i++) {
        uint64_t c = i;
        for (int b = 0; b < 8; b++)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t.entry[i] = c;
    }
    t.built = true;
    return t.entry;
}

uint8_t bitset_low_byte(const bitset *key)
{
    return key->arraysize != 0 ? static_cast<uint8_t>(key->array[0]) : 0;
}

uint64_t bitset_crc64(bitset *key, uint64_t poly)
{
    const uint64_t *table = crc64_table_init(poly);
    uint64_t crc = ~uint64_t{0};
    for (int i = 0; i < 157; i++) {
        const uint8_t b = bitset_low_byte(key);
        bitset_shift_right(key, 8);
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    const uint8_t last = static_cast<uint8_t>((bitset_get(key, 0) ? 1u : 0u) << 7);
    crc = table[(crc ^ last) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint64_t long_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return UINT64_MAX;
    hash_seed_rotate(key, false, params->seed, e);
    hash_calc_screambling(&key, e);
    uint64_t result = 0;
    if (params->type == HASH_ENGINE_TYPE_CRC)
        result = bitset_crc64(key, 0x20000000009ull) >> 23;
    else if (params->type == HASH_ENGINE_TYPE_XOR)
        result = hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 41);
    bitset_free(key);
    return result;
}

uint32_t crc64_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    if (params->sh)
        hash_symmetric_swap(key, params->is_arp, params->has_mpls, params->inner_sh, e);
    hash_calc_screambling(&key, e);
    uint32_t result;
    if (params->type == HASH_ENGINE_TYPE_CRC)
        result = static_cast<uint32_t>(bitset_crc64(key, 0xC96C5795D7870F42ull));
    else if (params->type == HASH_ENGINE_TYPE_XOR)
        result = static_cast<uint32_t>(hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 12));
    else
        result = hash_crc12(key, e);
    bitset_free(key);
    return result;
}

uint32_t value_crc_calc(uint64_t value, uint8_t extra_src_rq_bits)
{
    bitset *key = bitset_create(HASH_KEY_BASE_LEN + extra_src_rq_bits);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    const uint32_t last = extra_src_rq_bits + HASH_KEY_BASE_LEN - 1;
    for (uint32_t i = 0; i < 44; i++)
        bitset_set_to_value(key, last - 43 + i, (value >> i) & 1);
    const uint32_t crc = hash_crc12(key, extra_src_rq_bits);
    bitset_free(key);
    return crc;
}

uint32_t max_group_size_get(bool newer)
{
    return newer ? 4096 : 1024;
}

// ---------------------------------------------------------------------------
// Member indexes and rehash.

uint32_t hash_index_calc(uint32_t hash_value, uint32_t hash_size, bool newer, uint8_t extra_src_rq_bits)
{
    assert(extra_src_rq_bits <= 2);
    const auto limit = static_cast<uint32_t>(std::pow(2.0, extra_src_rq_bits) * 64.0);
    if (hash_size > limit)
        return fine_grain_hash_calc(hash_size, static_cast<uint16_t>(hash_value & 0xFFFF), newer);
    if (newer)
        return (hash_value * hash_size) >> 12;
    const uint32_t t = ((hash_value >> 2) ^ (hash_value & 3)) & 0xFFFF;
    return (t * hash_size) >> 10;
}

uint16_t fine_grain_hash_calc(uint32_t hash_size, uint16_t hash_value, bool newer)
{
    // Defined up to 12 index bits; newer chips fold from 5 bits on.
    assert(hash_size != 0 && hash_size < 8192);
    const int bits = static_cast<int>(std::log2(static_cast<double>(hash_size)));
    assert(!newer || bits >= 5);
    const int s = 12 - bits;
    uint32_t v = hash_value;
    auto fold = [&v](int from, int to, int by) {
        for (int i = from; i <= to; i++)
            v ^= ((v >> (i - by)) & 1u) << i;
    };
    if (!newer || (s >= 1 && s <= 6)) {
        fold(s, 2 * s - 1, s);
    } else if (s == 7) {
        fold(7, 11, 7);
        v ^= (v >> 5) & 3u;
    }
    return static_cast<uint16_t>(v >> s);
}

uint32_t lag_mc_index_calc(uint8_t k, uint32_t hash_value, uint32_t hash_size)
{
    assert(hash_size != 0 && k <= 12);
    const uint32_t low = hash_value & ((1u << k) - 1);
    return (low ^ ((hash_value & 0xFFF) >> (12 - k))) % hash_size;
}

uint32_t rehash_calc(uint32_t type, uint32_t hash_value, uint32_t seed)
{
    switch (type) {
    case HASH_ENGINE_TYPE_CRC:
    case HASH_ENGINE_TYPE_CRC2: {
        // One-word arrays keep their word in the record: only the division's
        // scratch arrays are allocated.
        bitset dividend, divisor, quotient;
        bitset_init(&dividend, 44);
        bitset_init(&divisor, 12);
        bitset_init(&quotient, 12);
        bitset_from_ulong(&dividend, (uint64_t{hash_value} << 32) | seed);
        bitset_from_ulong(&divisor, HASH_CRC12_POLY);
        bitset *remainder = bitset_poly_divide(&dividend, &divisor, &quotient);
        if (remainder == nullptr)
            return HASH_ENGINE_NO_MEMORY;
        bitset_free(remainder);
        return static_cast<uint32_t>(bitset_to_ulong(&quotient) & 0xFFF);
    }
    case HASH_ENGINE_TYPE_XOR: {
        bitset folded;
        bitset_init(&folded, 24);
        bitset_from_ulong(&folded, (uint64_t{hash_value} << 12) | (seed & 0xFFF));
        return static_cast<uint32_t>(hash_xor_fold(&folded, 24, 12));
    }
    case HASH_ENGINE_TYPE_RANDOM:
        return hash_value;
    default:
        return 0;
    }
}

} // extern "C"
