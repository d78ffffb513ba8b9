import { describe, expect, it } from 'vitest'
import { BAD_INTERVAL, parseScheduleText, previewSchedule, scheduleText } from './taskSchedule'

const invalid = (text: string) => `invalid schedule '${text}': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'`
const iso = (d: Date[]) => d.map((x) => x.toISOString().slice(0, 16))

describe('schedule text', () => {
  it.each([
    ['once', { type: 'one_shot' }],
    ['cron:0_*/5_*_*_*', { type: 'cron', expression: '0 */5 * * *' }],
    ['cron:x y', { type: 'cron', expression: 'x y' }],
    ['cron:', { type: 'cron', expression: '' }],
    ['interval:+60', { type: 'interval', seconds: 60 }],
    ['interval:007', { type: 'interval', seconds: 7 }],
    ['interval:9007199254740991', { type: 'interval', seconds: 9007199254740991 }],
  ])('reads %s as the command-line tool does', (text, schedule) => {
    expect(parseScheduleText(text)).toEqual({ ok: true, value: schedule })
  })

  it.each([
    ['interval:0', BAD_INTERVAL], ['interval:', BAD_INTERVAL], ['interval:++1', BAD_INTERVAL], ['interval:-5', BAD_INTERVAL],
    ['interval:1.5', BAD_INTERVAL], ['interval: 60', BAD_INTERVAL], ['interval:60s', BAD_INTERVAL],
    ['interval:9007199254740992', BAD_INTERVAL],
    ['Once', invalid('Once')], ['once ', invalid('once ')], ['daily', invalid('daily')], ['', invalid('')],
  ])('refuses %j with the tool\'s text', (text, error) => {
    expect(parseScheduleText(text)).toEqual({ ok: false, error })
  })

  it('writes a schedule back to text that reads to the same schedule', () => {
    for (const text of ['once', 'cron:15_3_*_*_1-5', 'interval:300']) {
      const read = parseScheduleText(text)
      if (!read.ok) throw new Error(read.error)
      expect(scheduleText(read.value)).toBe(text)
    }
  })
})

describe('schedule preview', () => {
  const now = new Date('2026-12-31T23:58:30Z')

  it.each([
    // minute, hour, day, month, weekday; across a year end
    ['cron:0_3_*_*_*', ['2027-01-01T03:00', '2027-01-02T03:00', '2027-01-03T03:00']],
    ['cron:*/20_*_*_*_*', ['2027-01-01T00:00', '2027-01-01T00:20', '2027-01-01T00:40']],
    ['cron:59_23_31_12_*', ['2026-12-31T23:59', '2027-12-31T23:59', '2028-12-31T23:59']],
    // day of month and day of week both restricted: either one (the 1st, or a Monday)
    ['cron:0_12_1_*_mon', ['2027-01-01T12:00', '2027-01-04T12:00', '2027-01-11T12:00']],
    // 7 is Sunday too; names of months
    ['cron:30_6_*_feb_7', ['2027-02-07T06:30', '2027-02-14T06:30', '2027-02-21T06:30']],
    // leap days only, and none past the eight years the preview looks ahead
    ['cron:0_0_29_2_*', ['2028-02-29T00:00', '2032-02-29T00:00']],
    ['cron:0_9-17/4_*_*_*', ['2027-01-01T09:00', '2027-01-01T13:00', '2027-01-01T17:00']],
  ])('gives the next runs of %s', (text, runs) => {
    const p = previewSchedule(text, now, 3)
    expect(p.error).toBeNull()
    expect(iso(p.runs)).toEqual(runs)
  })

  it('counts intervals from now, and a one-shot runs once', () => {
    expect(iso(previewSchedule('interval:3600', now, 2).runs)).toEqual(['2027-01-01T00:58', '2027-01-01T01:58'])
    expect(previewSchedule('once', now)).toMatchObject({ schedule: { type: 'one_shot' }, runs: [], error: null })
  })

  it('sends a cron text it cannot preview, and says why; refuses what the tool refuses', () => {
    expect(previewSchedule('cron:0_3_*_*', now)).toMatchObject({
      schedule: { type: 'cron', expression: '0 3 * *' }, error: null, runs: [],
      note: 'No preview: expected 5 fields (minute hour day month weekday), found 4',
    })
    // Five fields with a value no clock has are refused, at each end of each range.
    const cases: Array<[string, string | null]> = [
      ['59_23_31_12_7', null], ['0_0_1_1_0', null], ['*/15_*_*_jan-dec_mon-fri', null],
      ['60_*_*_*_*', "minute '60': values run from 0 to 59"], ['61_*_*_*_*', "minute '61': values run from 0 to 59"],
      ['*_24_*_*_*', "hour '24': values run from 0 to 23"], ['*_*_0_*_*', "day of month '0': values run from 1 to 31"],
      ['*_*_32_*_*', "day of month '32': values run from 1 to 31"], ['*_*_*_13_*', "month '13': values run from 1 to 12"],
      ['*_*_*_*_8', "day of week '8': values run from 0 to 7"], ['x_*_*_*_*', "minute 'x': not a number"], ['*/0_*_*_*_*', "minute '*/0': the step must be a positive number"],
    ]
    for (const [expr, why] of cases) {
      const p = previewSchedule(`cron:${expr}`, now)
      expect([p.error, p.schedule === null], expr).toEqual(why ? [`invalid cron expression: ${why}`, true] : [null, false])
    }
    expect(previewSchedule('cron:0_0_30_2_*', now)).toMatchObject({ runs: [], note: 'This expression names no time in the next eight years.' })
    expect(previewSchedule('interval:0', now)).toMatchObject({ schedule: null, error: BAD_INTERVAL })
  })
})
