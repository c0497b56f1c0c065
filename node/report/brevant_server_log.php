#!/usr/bin/php
<?php
// brevant_server_log.php: renders the JSON summary pflogsumm.pl wrote as the
// HTML body of the daily mail-traffic report: the day's figures in a table,
// the traffic by hour as an inline SVG bar chart (received and delivered
// messages of each hour, with axes, labels and a legend), and the top
// senders and recipients. Every text from the summary is HTML-escaped; the
// page refers to nothing outside itself (styles inline, no scripts, no
// fonts or images to fetch).
//
// Command line: php brevant_server_log.php SUMMARY_JSON
// Output: the HTML document on standard output; a reason on standard error.
// Exit status: 0 done; 1 the summary cannot be read or is not one of
// pflogsumm.pl's; 2 a wrong command line.

ini_set('display_errors', 'stderr');

const SUMMARY_FORMAT = 1;
const HOURS = 24;

// The chart's geometry, in SVG user units.
const CHART_WIDTH = 720;
const CHART_HEIGHT = 300;
const PLOT_LEFT = 56;
const PLOT_RIGHT = 708;
const PLOT_TOP = 36;
const PLOT_BOTTOM = 256;
const BAR_WIDTH = 10;
const SERIES = [
    ['received', 'Received', '#4a7ebb'],
    ['delivered', 'Delivered', '#5ca05c'],
];

// The Grand Totals in the order the table shows them: JSON name, label.
const TOTALS = [
    ['received', 'Received'],
    ['delivered', 'Delivered'],
    ['forwarded', 'Forwarded'],
    ['deferred', 'Deferred'],
    ['bounced', 'Bounced'],
    ['rejected', 'Rejected'],
    ['reject_warnings', 'Reject warnings'],
    ['held', 'Held'],
    ['discarded', 'Discarded'],
    ['bytes_received', 'Bytes received'],
    ['bytes_delivered', 'Bytes delivered'],
    ['senders', 'Senders'],
    ['sending_domains', 'Sending hosts/domains'],
    ['recipients', 'Recipients'],
    ['recipient_domains', 'Recipient hosts/domains'],
];

// The user lists: JSON name, heading, figure name, figure heading.
const USER_TABLES = [
    ['top_senders', 'Top senders by message count', 'messages', 'Messages'],
    ['top_recipients', 'Top recipients by message count', 'messages', 'Messages'],
    ['top_senders_by_size', 'Top senders by message size', 'bytes', 'Bytes'],
    ['top_recipients_by_size', 'Top recipients by message size', 'bytes', 'Bytes'],
];

const CELL = 'style="padding:2px 12px;border-bottom:1px solid #ddd;text-align:left"';
const NUMBER_CELL = 'style="padding:2px 12px;border-bottom:1px solid #ddd;text-align:right"';

function fail(int $status, string $text): void
{
    fwrite(STDERR, "brevant_server_log.php: $text\n");
    exit($status);
}

function h($text): string
{
    return htmlspecialchars((string) $text, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
}

function count_of(array $row, string $name): int
{
    return isset($row[$name]) && is_int($row[$name]) && $row[$name] >= 0 ? $row[$name] : 0;
}

// The summary, checked for what the page uses.
function read_summary(string $path): array
{
    $text = @file_get_contents($path);
    if ($text === false) {
        fail(1, "cannot read $path");
    }
    $summary = json_decode($text, true);
    if (!is_array($summary) || ($summary['format'] ?? null) !== SUMMARY_FORMAT
        || !is_array($summary['totals'] ?? null) || !is_array($summary['hourly'] ?? null)
        || count($summary['hourly']) !== HOURS) {
        fail(1, "$path is not a summary of pflogsumm.pl (format " . SUMMARY_FORMAT . ")");
    }
    foreach ($summary['hourly'] as $row) {
        if (!is_array($row)) {
            fail(1, "$path has a per-hour row that is not an object");
        }
    }
    return $summary;
}

// The smallest 1, 2 or 5 times a power of ten that is at least $value.
function nice_step(float $value): int
{
    $step = 1;
    while (true) {
        foreach ([1, 2, 5] as $factor) {
            if ($step * $factor >= $value) {
                return $step * $factor;
            }
        }
        $step *= 10;
    }
}

function chart_svg(array $hourly): string
{
    $largest = 0;
    foreach ($hourly as $row) {
        foreach (SERIES as [$name]) {
            $largest = max($largest, count_of($row, $name));
        }
    }
    // About five grid lines at round values; the axis ends on one of them.
    $step = nice_step($largest / 5);
    $top = max($step, (int) ceil($largest / $step) * $step);
    $plot_height = PLOT_BOTTOM - PLOT_TOP;
    $slot = (PLOT_RIGHT - PLOT_LEFT) / HOURS;

    $svg = [];
    $svg[] = sprintf('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d"'
        . ' role="img" aria-label="Messages received and delivered by hour"'
        . ' font-family="Helvetica, Arial, sans-serif" font-size="11">',
        CHART_WIDTH, CHART_HEIGHT, CHART_WIDTH, CHART_HEIGHT);
    $svg[] = '<title>Messages received and delivered by hour</title>';
    $svg[] = '<rect x="0" y="0" width="' . CHART_WIDTH . '" height="' . CHART_HEIGHT . '" fill="#ffffff"/>';
    for ($value = 0; $value <= $top; $value += $step) {
        $y = PLOT_BOTTOM - $value / $top * $plot_height;
        $svg[] = sprintf('<line x1="%d" y1="%.2f" x2="%d" y2="%.2f" stroke="#dddddd"/>', PLOT_LEFT, $y, PLOT_RIGHT, $y);
        $svg[] = sprintf('<text class="y-label" x="%d" y="%.2f" text-anchor="end">%s</text>',
            PLOT_LEFT - 6, $y + 4, h(number_format($value)));
    }
    foreach ($hourly as $hour => $row) {
        $slot_left = PLOT_LEFT + $hour * $slot;
        foreach (SERIES as $index => [$name, $label, $colour]) {
            $value = count_of($row, $name);
            $height = $value / $top * $plot_height;
            $x = $slot_left + ($slot - 2 * BAR_WIDTH) / 2 + $index * BAR_WIDTH;
            $svg[] = sprintf('<rect class="bar %s" data-hour="%d" data-value="%d" x="%.2f" y="%.2f" width="%d"'
                . ' height="%.2f" fill="%s"><title>%02d:00-%02d:00: %s %s</title></rect>',
                $name, $hour, $value, $x, PLOT_BOTTOM - $height, BAR_WIDTH, $height, $colour,
                $hour, $hour + 1, h(number_format($value)), h(strtolower($label)));
        }
        $svg[] = sprintf('<text class="x-label" x="%.2f" y="%d" text-anchor="middle">%02d</text>',
            $slot_left + $slot / 2, PLOT_BOTTOM + 16, $hour);
    }
    $svg[] = sprintf('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333333"/>',
        PLOT_LEFT, PLOT_BOTTOM, PLOT_RIGHT, PLOT_BOTTOM);
    $svg[] = sprintf('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333333"/>',
        PLOT_LEFT, PLOT_TOP, PLOT_LEFT, PLOT_BOTTOM);
    $svg[] = sprintf('<text x="%d" y="%d" text-anchor="middle">Hour of the day</text>',
        (PLOT_LEFT + PLOT_RIGHT) / 2, PLOT_BOTTOM + 36);
    $svg[] = sprintf('<text x="14" y="%d" text-anchor="middle" transform="rotate(-90 14 %d)">Messages</text>',
        (PLOT_TOP + PLOT_BOTTOM) / 2, (PLOT_TOP + PLOT_BOTTOM) / 2);
    foreach (SERIES as $index => [$name, $label, $colour]) {
        $x = PLOT_LEFT + $index * 110;
        $svg[] = sprintf('<rect x="%d" y="12" width="12" height="12" fill="%s"/>', $x, $colour);
        $svg[] = sprintf('<text x="%d" y="22">%s</text>', $x + 18, h($label));
    }
    $svg[] = '</svg>';
    return implode("\n", $svg);
}

function totals_table(array $totals): string
{
    $rows = [];
    foreach (TOTALS as [$name, $label]) {
        $figure = number_format(count_of($totals, $name));
        if ($name === 'deferred' && count_of($totals, 'deferrals') > 0) {
            $figure .= ' (' . number_format(count_of($totals, 'deferrals')) . ' deferrals)';
        } elseif (isset($totals["{$name}_percent"])) {
            $figure .= ' (' . count_of($totals, "{$name}_percent") . '%)';
        }
        $rows[] = '<tr><th ' . CELL . '>' . h($label) . '</th><td ' . NUMBER_CELL . '>' . h($figure) . '</td></tr>';
    }
    return "<table class=\"totals\" style=\"border-collapse:collapse\">\n" . implode("\n", $rows) . "\n</table>";
}

function user_table(array $summary, string $list, string $heading, string $figure, string $figure_heading): string
{
    $html = '<h2 style="font-size:16px">' . h($heading) . "</h2>\n";
    $entries = is_array($summary[$list] ?? null) ? $summary[$list] : [];
    if (!$entries) {
        return $html . "<p>None.</p>";
    }
    $rows = ['<tr><th ' . CELL . '>Address</th><th ' . NUMBER_CELL . '>' . h($figure_heading) . '</th></tr>'];
    foreach ($entries as $entry) {
        $rows[] = '<tr><td ' . CELL . '>' . h(is_array($entry) ? ($entry['address'] ?? '') : '') . '</td><td '
            . NUMBER_CELL . '>' . h(number_format(is_array($entry) ? count_of($entry, $figure) : 0)) . '</td></tr>';
    }
    return $html . "<table class=\"users\" style=\"border-collapse:collapse\">\n" . implode("\n", $rows) . "\n</table>";
}

if ($argc !== 2) {
    fail(2, 'usage: php brevant_server_log.php SUMMARY_JSON');
}
$summary = read_summary($argv[1]);
$day = is_string($summary['date'] ?? null) ? $summary['date']
    : (is_string($summary['period'] ?? null) ? $summary['period'] : 'the logs summarised');
$title = "Mail traffic report for $day";
$hour_note = ($summary['hourly_average'] ?? false) === true ? ' (daily average over several days)' : '';

$page = [];
$page[] = '<!DOCTYPE html>';
$page[] = '<html lang="en">';
$page[] = '<head><meta charset="utf-8"><title>' . h($title) . '</title></head>';
$page[] = '<body style="font-family:Helvetica,Arial,sans-serif;font-size:14px;color:#222222">';
$page[] = '<h1 style="font-size:20px">' . h($title) . '</h1>';
$page[] = '<h2 style="font-size:16px">Grand totals</h2>';
$page[] = totals_table($summary['totals']);
$page[] = '<h2 style="font-size:16px">Traffic by hour' . h($hour_note) . '</h2>';
$page[] = chart_svg(array_values($summary['hourly']));
foreach (USER_TABLES as [$list, $heading, $figure, $figure_heading]) {
    $page[] = user_table($summary, $list, $heading, $figure, $figure_heading);
}
$page[] = '<p style="color:#666666">The whole summary of pflogsumm is attached.</p>';
$page[] = '</body>';
$page[] = '</html>';
echo implode("\n", $page), "\n";
exit(0);
