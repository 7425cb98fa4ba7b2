// The night sky behind a new tutor conversation, as pure data: the seeded generator, the star
// field, the constellations projected once, their order and where a cycle places its figure.
// The same seeds give the same sky on every machine.

export function parkMiller(seed: number): () => number {
  let s = seed % 2147483647;
  if (s <= 0) s += 2147483646;
  return () => {
    s = (s * 16807) % 2147483647;
    return (s - 1) / 2147483646;
  };
}

export type Tint = "star" | "gold" | "accent";

export interface FieldStar {
  layer: 0 | 1 | 2;
  tint: Tint;
  x: number;
  y: number;
  radius: number;
  alpha: number;
  phase: number;
  speed: number;
}

export const FIELD_STARS = 360;

export function starField(): FieldStar[] {
  const draw = parkMiller(20261024);
  const out: FieldStar[] = [];
  for (let i = 0; i < FIELD_STARS; i++) {
    const t = draw();
    const layer = (t < 0.6 ? 0 : t < 0.88 ? 1 : 2) as 0 | 1 | 2;
    const u = draw();
    const x = draw();
    const y = draw();
    const dr = draw();
    const radius = layer === 0 ? 0.45 + 0.35 * dr : layer === 1 ? 0.8 + 0.4 * dr : 1.15 + 0.6 * dr;
    const da = draw();
    const alpha = layer === 0 ? 0.22 + 0.16 * da : layer === 1 ? 0.4 + 0.2 * da : 0.62 + 0.25 * da;
    const phase = 2 * Math.PI * draw();
    const speed = 0.5 + 1.4 * draw();
    const tint: Tint = layer === 0 ? "star" : u < 0.12 ? "gold" : u < 0.2 ? "accent" : "star";
    out.push({ layer, tint, x, y, radius, alpha, phase, speed });
  }
  return out;
}

/** [name, right ascension (hours), declination (degrees), visual magnitude, warm] */
type CatalogStar = [string, number, number, number, boolean?];

interface FigureSpec {
  name: string;
  stars: CatalogStar[];
  edges: [number, number][];
  extent: number;
}

const FIGURES: FigureSpec[] = [
  { name: "Orion", extent: 1, stars: [["Betelgeuse", 5.9195, 7.4071, 0.5, true], ["Bellatrix", 5.4189, 6.3497, 1.64], ["Meissa", 5.5856, 9.9342, 3.39], ["Mintaka", 5.5334, -0.2991, 2.23], ["Alnilam", 5.6036, -1.2019, 1.69], ["Alnitak", 5.6793, -1.9426, 1.77], ["Saiph", 5.7959, -9.6696, 2.09], ["Rigel", 5.2423, -8.2016, 0.13]],
    edges: [[2, 0], [2, 1], [0, 1], [0, 5], [1, 3], [3, 4], [4, 5], [5, 6], [3, 7]] },
  { name: "Big Dipper", extent: 1, stars: [["Dubhe", 11.0621, 61.7508, 1.79], ["Merak", 11.0307, 56.3824, 2.37], ["Phecda", 11.8972, 53.6948, 2.44], ["Megrez", 12.257, 57.0326, 3.31], ["Alioth", 12.9005, 55.9598, 1.77], ["Mizar", 13.3988, 54.9254, 2.27], ["Alkaid", 13.7923, 49.3133, 1.86]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 0], [3, 4], [4, 5], [5, 6]] },
  { name: "Southern Cross", extent: 0.75, stars: [["Gacrux", 12.5194, -57.1132, 1.64, true], ["Acrux", 12.4433, -63.0991, 0.76], ["Mimosa", 12.7953, -59.6888, 1.25], ["Imai", 12.2524, -58.7489, 2.79], ["Ginan", 12.3564, -60.4011, 3.59]],
    edges: [[0, 1], [2, 3]] },
  { name: "Cassiopeia", extent: 1, stars: [["Caph", 0.1529, 59.1498, 2.28], ["Schedar", 0.6751, 56.5373, 2.24], ["Gamma Cassiopeiae", 0.9451, 60.7167, 2.15], ["Ruchbah", 1.4303, 60.2353, 2.66], ["Segin", 1.9066, 63.6701, 3.35]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4]] },
  { name: "Pleiades", extent: 0.45, stars: [["Alcyone", 3.7914, 24.1051, 2.87], ["Atlas", 3.8194, 24.0534, 3.62], ["Electra", 3.7479, 24.1133, 3.7], ["Maia", 3.7638, 24.3678, 3.87], ["Merope", 3.7724, 23.9484, 4.18], ["Taygeta", 3.7535, 24.4672, 4.29], ["Pleione", 3.8197, 24.1367, 5.05]],
    edges: [] },
  { name: "Scorpius", extent: 1, stars: [["Graffias", 16.0906, -19.8055, 2.62], ["Dschubba", 16.0056, -22.6217, 2.29], ["Pi Scorpii", 15.9809, -26.1141, 2.89], ["Sigma Scorpii", 16.3531, -25.5928, 2.88], ["Antares", 16.4901, -26.432, 1.06, true], ["Tau Scorpii", 16.5981, -28.216, 2.82], ["Epsilon Scorpii", 16.8361, -34.2932, 2.29], ["Mu1 Scorpii", 16.8645, -38.0474, 3.0], ["Zeta2 Scorpii", 16.9097, -42.3613, 3.62], ["Eta Scorpii", 17.2026, -43.2392, 3.32], ["Sargas", 17.6219, -42.9978, 1.87], ["Kappa Scorpii", 17.7081, -39.03, 2.39], ["Shaula", 17.5601, -37.1038, 1.62], ["Lesath", 17.5127, -37.2958, 2.7]],
    edges: [[0, 1], [1, 2], [1, 3], [3, 4], [4, 5], [5, 6], [6, 7], [7, 8], [8, 9], [9, 10], [10, 11], [11, 12], [12, 13]] },
  { name: "Leo", extent: 1, stars: [["Regulus", 10.1395, 11.9672, 1.35], ["Eta Leonis", 10.1222, 16.7627, 3.48], ["Algieba", 10.3329, 19.8415, 2.08], ["Adhafera", 10.2782, 23.4173, 3.43], ["Rasalas", 9.8794, 26.007, 3.88], ["Epsilon Leonis", 9.7642, 23.7743, 2.98], ["Zosma", 11.2351, 20.5237, 2.56], ["Chertan", 11.2373, 15.4296, 3.33], ["Denebola", 11.8177, 14.5721, 2.13]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [2, 6], [6, 8], [8, 7], [7, 0], [6, 7]] },
  { name: "Cygnus", extent: 1, stars: [["Deneb", 20.6905, 45.2803, 1.25], ["Sadr", 20.3705, 40.2567, 2.23], ["Eta Cygni", 19.9384, 35.0834, 3.89], ["Albireo", 19.512, 27.9597, 3.05, true], ["Delta Cygni", 19.7496, 45.1308, 2.87], ["Gienah", 20.7702, 33.9703, 2.48]],
    edges: [[0, 1], [1, 2], [2, 3], [4, 1], [1, 5]] },
  { name: "Lyra", extent: 0.55, stars: [["Vega", 18.6156, 38.7837, 0.03], ["Zeta1 Lyrae", 18.7462, 37.6051, 4.36], ["Sheliak", 18.8347, 33.3627, 3.52], ["Sulafat", 18.9824, 32.6896, 3.25], ["Delta2 Lyrae", 18.9085, 36.8986, 4.3]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4], [4, 1]] },
  { name: "Gemini", extent: 1, stars: [["Castor", 7.5767, 31.8883, 1.58], ["Pollux", 7.7553, 28.0262, 1.14, true], ["Tau Geminorum", 7.1858, 30.2452, 4.41], ["Mebsuta", 6.7322, 25.1311, 2.98], ["Tejat", 6.3827, 22.5136, 2.87], ["Wasat", 7.3354, 21.9823, 3.53], ["Mekbuda", 7.0685, 20.5703, 3.79], ["Alhena", 6.6285, 16.3993, 1.93]],
    edges: [[0, 1], [0, 2], [2, 3], [3, 4], [1, 5], [5, 6], [6, 7]] },
  { name: "Taurus", extent: 1, stars: [["γ Tau", 4.3299, 15.6276, 3.65], ["δ1 Tau", 4.3823, 17.5425, 3.76], ["ε Tau", 4.4769, 19.1804, 3.53], ["Elnath", 5.4382, 28.6075, 1.65], ["θ2 Tau", 4.4777, 15.8709, 3.4], ["Aldebaran", 4.5987, 16.5093, 0.85, true], ["ζ Tau", 5.6274, 21.1426, 3.0]],
    edges: [[0, 1], [1, 2], [2, 3], [0, 4], [4, 5], [5, 6]] },
  { name: "Canis Major", extent: 1, stars: [["Mirzam", 6.3783, -17.9559, 1.98], ["Sirius", 6.7525, -16.7161, -1.46], ["Wezen", 7.1399, -26.3932, 1.84], ["Adhara", 6.9771, -28.9721, 1.5], ["Furud", 6.3386, -30.0634, 3.02], ["Aludra", 7.4016, -29.3031, 2.45]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4], [2, 5]] },
  { name: "Aquila", extent: 1, stars: [["Zeta Aquilae", 19.0902, 13.8635, 2.99], ["Tarazed", 19.771, 10.6133, 2.72, true], ["Altair", 19.8464, 8.8683, 0.77], ["Alshain", 19.9219, 6.4068, 3.71], ["Theta Aquilae", 20.1884, -0.8215, 3.26], ["Delta Aquilae", 19.4249, 3.1148, 3.36], ["Lambda Aquilae", 19.1042, -4.8826, 3.43]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4], [2, 5], [5, 6]] },
  { name: "Sagittarius", extent: 1, stars: [["Alnasl", 18.0968, -30.4241, 2.98], ["Kaus Media", 18.3499, -29.8281, 2.7], ["Kaus Borealis", 18.4662, -25.4217, 2.81], ["Phi Sagittarii", 18.7609, -26.9908, 3.17], ["Nunki", 18.9211, -26.2967, 2.05], ["Tau Sagittarii", 19.1157, -27.6704, 3.32], ["Ascella", 19.0435, -29.8801, 2.6], ["Kaus Australis", 18.4029, -34.3846, 1.85]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [5, 6], [6, 3], [6, 7], [7, 0], [7, 1], [1, 3]] },
  { name: "Corvus", extent: 0.6, stars: [["Gienah Corvi", 12.2634, -17.5419, 2.59], ["Algorab", 12.4977, -16.5154, 2.94], ["Kraz", 12.5731, -23.3968, 2.65], ["Minkar", 12.1687, -22.6198, 3.0]],
    edges: [[0, 1], [1, 2], [2, 3], [3, 0]] },
];

export interface Figure {
  name: string;
  points: [number, number][]; // centred on their box, divided by its larger side
  mags: number[];
  warm: boolean[];
  edges: [number, number][];
  extent: number;
}

function project(spec: FigureSpec): Figure {
  const rad = Math.PI / 180;
  const ra = spec.stars.map((s) => s[1] * 15 * rad);
  const dec = spec.stars.map((s) => s[2] * rad);
  const a0 = ra.reduce((a, b) => a + b, 0) / ra.length;
  const d0 = dec.reduce((a, b) => a + b, 0) / dec.length;
  const raw = ra.map((a, i): [number, number] => {
    const d = dec[i];
    const da = a - a0;
    const k = Math.sin(d0) * Math.sin(d) + Math.cos(d0) * Math.cos(d) * Math.cos(da);
    const x = (Math.cos(d) * Math.sin(da)) / k;
    const y = (Math.cos(d0) * Math.sin(d) - Math.sin(d0) * Math.cos(d) * Math.cos(da)) / k;
    return [-x, -y];
  });
  const xs = raw.map((p) => p[0]);
  const ys = raw.map((p) => p[1]);
  const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const side = Math.max(maxX - minX, maxY - minY) || 1;
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  return {
    name: spec.name,
    points: raw.map(([x, y]) => [(x - cx) / side, (y - cy) / side]),
    mags: spec.stars.map((s) => s[3]),
    warm: spec.stars.map((s) => s[4] === true),
    edges: spec.edges,
    extent: spec.extent,
  };
}

export const figures: Figure[] = FIGURES.map(project);

/** The figures' order, shuffled once (Fisher–Yates from the last index down, seed 15). */
export function figureOrder(): number[] {
  const draw = parkMiller(15);
  const order = Array.from({ length: FIGURES.length }, (_, i) => i);
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.floor(draw() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

export const FIGURE_CYCLE_S = 11;
export const MIN_FIGURE_PX = 40;

export interface Placement {
  figure: number;
  /** Canvas positions of the figure's stars, before the sky's turn. */
  points: [number, number][];
  box: { x0: number; y0: number; x1: number; y1: number };
}

/** Where cycle `g` draws its figure on a w × h canvas; null when the figure would be under 40 px. */
export function placeFigure(g: number, w: number, h: number, order: number[] = figureOrder()): Placement | null {
  const index = order[((g % order.length) + order.length) % order.length];
  const fig = figures[index];
  const draw = parkMiller(g * 7919 + 13);
  const tilt = (draw() - 0.5) * 0.5;
  const bandTop = 0.15 * h;
  const bandHeight = 0.37 * h - bandTop;
  const size = Math.min(0.44 * w, 0.95 * bandHeight) * fig.extent;
  if (size < MIN_FIGURE_PX) return null;
  const cos = Math.cos(tilt);
  const sin = Math.sin(tilt);
  const turned = fig.points.map(([x, y]): [number, number] => [(x * cos - y * sin) * size, (x * sin + y * cos) * size]);
  const xs = turned.map((p) => p[0]);
  const ys = turned.map((p) => p[1]);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const width = Math.max(...xs) - minX;
  const height = Math.max(...ys) - minY;
  const left = 24 + draw() * Math.max(0, w - 48 - width);
  const top = bandTop + draw() * Math.max(0, bandHeight - height);
  const points = turned.map(([x, y]): [number, number] => [left + (x - minX), top + (y - minY)]);
  return { figure: index, points, box: { x0: left, y0: top, x1: left + width, y1: top + height } };
}

export const smoothstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** How many field stars a w × h canvas draws. */
export const starCount = (w: number, h: number) => Math.max(80, Math.min(FIELD_STARS, Math.round((w * h) / 2300)));
